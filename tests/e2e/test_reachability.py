"""Step 5 proves that the support team can reach the machine: the rendezvous
server counts the client's ID online (the ID the catalog gets is the one the
server knows), and the machine has a graphical session to share."""

import re

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ID_WAIT, INSTALL_OK, NO_SESSION, PASSWORD_OK, PAUSE, REACHABLE, RESTART_OK, SERVER_HOST,
                     SERVER_OK, WAYLAND_SESSION, banner, group_menu, get_id_ok, id_changed, login,
                     login_screen_on_wayland, ok, query_failed, registered, report, run_installer, step1_ok,
                     step2_ok, step3_ok, step4_ok, step5_head, warn, ALIAS, ROLE_MENU, SIGNED_IN)
from namespaces import overlay

ANSWERS = f"{TECH_USER}\n{TECH_PASS}\nPDV-01\n0\n0\n\n"
STEPS_1_TO_4 = (banner() + login() + SIGNED_IN + ALIAS + group_menu(["Lojas", "Matriz"]) + ROLE_MENU
                + step1_ok() + step2_ok() + step3_ok() + step4_ok())
HOST, PORT = SERVER_HOST.rsplit(":", 1)
QUERY_AT = f"{HOST} port {int(PORT) - 1}"
NEW_ID = "1765432109"


def finish(after_id, record, rd_id="123456789"):
    """Step 5 from the ID on, for a run with no group."""
    return (step5_head() + get_id_ok() + after_id + ok("Registrado no catálogo")
            + report([INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, registered(), record], rd_id) + PAUSE)


def waited(out, closing):
    """The progress line of the wait as the run printed it: its dots are one
    per poll, as many as the machine's pace made."""
    found = re.search(re.escape(ID_WAIT) + r"(\.*)" + re.escape(closing), out)
    assert found, out
    return ID_WAIT + found.group(1) + closing


def test_an_id_online_at_once_is_asked_once(tmp_path, catalog, rendezvous):
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out == STEPS_1_TO_4 + finish("", REACHABLE)
    assert rendezvous.queries() == [{"id": "123456789", "peers": ["123456789"], "online": [True]}]
    # The client registered when it got its server, and again at the restart.
    assert [r["kind"] for r in rendezvous.registrations()][:2] == ["register_peer", "register_pk"]


@pytest.mark.rendezvous(key_exchange=True)
def test_a_leading_key_exchange_is_skipped(tmp_path, catalog, rendezvous):
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out == STEPS_1_TO_4 + finish("", REACHABLE)
    assert len(rendezvous.queries()) == 1


# Every registration before the installer first asks is lost (at the change of
# server, at the restart, any one 12 s later); the next one, at most 12 s
# after the question, comes through while the installer waits.
@pytest.mark.rendezvous(drop_registrations="until-asked")
def test_an_id_that_comes_online_late_is_waited_for(tmp_path, catalog, rendezvous):
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out == STEPS_1_TO_4 + finish(waited(run.out, " ✓\n"), REACHABLE)
    asked = rendezvous.queries()
    assert asked[0]["online"] == [False] and asked[-1]["online"] == [True]
    assert {q["id"] for q in asked} == {"123456789"}
    assert catalog.devices()[-1]["id"] == "123456789"


@pytest.mark.rendezvous(drop_registrations="until-asked", taken=["123456789"])
def test_the_id_taken_at_first_contact_goes_to_the_catalog(tmp_path, catalog, rendezvous):
    run = run_installer(tmp_path, ANSWERS, steer=f"new_id={NEW_ID}\n", ca=catalog.ca_path)
    wait = waited(run.out, " ✓\n")
    assert run.out == STEPS_1_TO_4 + finish(wait + id_changed("123456789", NEW_ID), REACHABLE, NEW_ID)
    # The server said the first ID was another machine's; the client took a new one.
    assert {"kind": "register_pk", "id": "123456789", "answer": "uuid_mismatch"} in rendezvous.registrations()
    assert rendezvous.queries()[-1] == {"id": NEW_ID, "peers": [NEW_ID], "online": [True]}
    assert catalog.devices()[-1]["id"] == NEW_ID
    assert NEW_ID in catalog.address_book() and "123456789" not in catalog.address_book()


@pytest.mark.parametrize("problem", [
    pytest.param(f"connect to {QUERY_AT}: connection refused",
                 marks=pytest.mark.rendezvous(no_query=True), id="nobody-listens"),
    pytest.param(f"answer cut short by {QUERY_AT}",
                 marks=pytest.mark.rendezvous(cut_short=True), id="answer-cut-short"),
])
def test_a_server_that_cannot_be_asked_is_reported(tmp_path, catalog, problem):
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out == STEPS_1_TO_4 + finish(query_failed(problem), ("Acesso remoto", False, "servidor inacessível"))
    # The registration does not wait for the server's word.
    assert catalog.devices()[-1]["id"] == "123456789"


@pytest.mark.slow
@pytest.mark.rendezvous(drop_registrations="all")
def test_an_id_never_online_is_reported_after_thirty_seconds(tmp_path, catalog, rendezvous):
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    offline = warn(f"O servidor não vê o ID 123456789 online após 30 s: o RustDesk não consegue se registrar nele "
                   f"(verifique se o firewall libera a porta UDP {PORT} até o servidor)")
    assert run.out == STEPS_1_TO_4 + finish(waited(run.out, " ❌\n") + offline,
                                            ("Acesso remoto", False, "ID offline no servidor"))
    assert len(rendezvous.queries()) >= 10 and not any(q["online"][0] for q in rendezvous.queries())


def with_login_screen(tmp_path, text):
    """gdm3's settings on this case's own view of /etc."""
    overlay("/etc", tmp_path / "etc-overlay")
    (tmp_path / "etc-overlay" / "upper" / "gdm3").mkdir()
    with open("/etc/gdm3/daemon.conf", "w") as conf:
        conf.write(text)


GDM_DEFAULT = "# GDM configuration storage\n\n[daemon]\n# Uncomment the line below to force the login screen to use Xorg\n#WaylandEnable=false\n\n[security]\n"


@pytest.mark.parametrize("seat0, gdm, findings, detail", [
    pytest.param("none", None, NO_SESSION, "sem sessão gráfica", id="no-graphical-session"),
    pytest.param("tty:user", None, NO_SESSION, "sem sessão gráfica", id="text-console"),
    pytest.param("wayland:user", None, WAYLAND_SESSION, "sessão Wayland", id="wayland"),
    pytest.param("x11:user", GDM_DEFAULT, login_screen_on_wayland(), "tela de login Wayland", id="gdm-on-wayland"),
    pytest.param("wayland:user", GDM_DEFAULT, WAYLAND_SESSION + login_screen_on_wayland(), "sessão Wayland",
                 id="two-findings"),
    pytest.param("x11:greeter", GDM_DEFAULT.replace("#WaylandEnable", "WaylandEnable"), "", None,
                 id="gdm-on-x11"),
])
def test_each_session_finding_is_told_and_fails_the_record(tmp_path, catalog, seat0, gdm, findings, detail):
    if gdm is not None:
        with_login_screen(tmp_path, gdm)
    run = run_installer(tmp_path, ANSWERS, steer=f"seat0_session={seat0}\n", ca=catalog.ca_path)
    record = REACHABLE if detail is None else ("Acesso remoto", False, detail)
    assert run.out == STEPS_1_TO_4 + finish("", record).replace(
        ok("Registrado no catálogo"), ok("Registrado no catálogo") + findings)
    assert [c for c in run.calls() if c.startswith("loginctl")][0] == (
        "loginctl show-seat seat0 --property=ActiveSession --all")


def test_loginctl_that_cannot_tell_gives_no_finding(tmp_path, catalog):
    run = run_installer(tmp_path, ANSWERS, steer="loginctl_fail=1\n", ca=catalog.ca_path)
    assert run.out == STEPS_1_TO_4 + finish("", REACHABLE)
