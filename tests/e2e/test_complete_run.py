"""A complete run: sign-in, alias, group, role, five steps, report, final wait."""

import json

import pytest

from conftest import GROUPS, TECH_PASS, TECH_USER, TOKEN
from harness import (ALIAS, DEB_PATH, INSTALL_OK, PASSWORD_OK, PAUSE, REACHABLE, RESTART_OK, ROLE_MENU, SERVER_HOST,
                     SERVER_KEY, SERVER_OK, SIGNED_IN, banner, get_id_ok, group_menu, login, ok, registered,
                     report, run_installer, step1_ok, step2_ok, step3_ok, step4_ok, step5_head)


# On the machine's own /tmp and network, as a technician runs it.
@pytest.mark.on_the_machine
def test_complete_run_registers_the_machine(tmp_path, catalog):
    answers = f"{TECH_USER}\n  {TECH_PASS}  \n  PDV-01 & Caixa \n1\n2\n1\n\n"
    run = run_installer(tmp_path, answers, ca=catalog.ca_path)
    assert run.returncode == 0
    expected = (banner() + login() + SIGNED_IN + ALIAS
                + group_menu(["Lojas", "Matriz"])
                + group_menu(["Loja Centro", "Loja Norte"], selected="Lojas", back=True)
                + ROLE_MENU
                + step1_ok() + step2_ok() + step3_ok() + step4_ok()
                + step5_head() + get_id_ok() + ok("Registrado no grupo: Loja Norte")
                + report([INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, registered("Loja Norte"), REACHABLE],
                         "123456789")
                + PAUSE)
    assert run.out == expected
    assert not DEB_PATH.exists()

    # What the client got.
    password = run.file("password")
    # Secrets are checked as flags, so that no failure message shows one.
    well_formed = len(password) == 16 and password.isalnum()
    assert well_formed, "the access password is not 16 letters and digits"
    assert run.file("options") == (f"custom-rendezvous-server={SERVER_HOST}\nrelay-server={SERVER_HOST}\n"
                                   f"api-server=https://{SERVER_HOST}\nkey={SERVER_KEY}\napprove-mode=password\n")
    saw = run.file("apt-saw")
    assert "path=/tmp/rustdesk_zav.deb type=file mode=0644" in saw

    # What the catalog got, byte for byte.
    # The address-book write is read back: it held, and nothing is said of it.
    requests = catalog.requests()
    assert [(r["method"], r["path"]) for r in requests] == [
        ("POST", "/api/login"), ("GET", "/api/groups"), ("GET", "/api/ab"), ("POST", "/api/ab"),
        ("GET", "/api/ab"), ("POST", "/api/peers/update")]
    bodies = catalog.request_bodies()
    assert bodies[0] == ('{"password":"s3nha\\u0026\\u003cforte\\u003e","username":"%s"}' % TECH_USER).encode()
    hostname = open("/proc/sys/kernel/hostname").read().strip()
    book = ('{"peers":[{"id":"123456789","username":"tecnico","hostname":"%s","alias":"PDV-01 \\u0026 Caixa",'
            '"platform":"Linux","tags":[],"hash":"","rd_server":"%s","rd_relay":"%s","rd_key":"%s"}],'
            '"tag_colors":"{}"}'
            % (hostname, SERVER_HOST, SERVER_HOST, SERVER_KEY))
    assert bodies[3] == json.dumps({"data": book}, separators=(",", ":")).encode()
    assert json.loads(json.loads(bodies[3])["data"])["peers"][0]["alias"] == "PDV-01 & Caixa"
    # The access password is compared masked.
    carried = password.encode() in bodies[5]
    assert carried, "the device record does not carry the access password"
    record = bodies[5].replace(password.encode(), b"<pass>")
    assert record == (
        '{"alias":"PDV-01 \\u0026 Caixa","device_role":"PDV","group_name":"Loja Norte",'
        '"id":"123456789","is_new":false,"rd_pass":"<pass>","registered_by":"%s",'
        '"via_installer":true}' % TECH_USER).encode()
    for r in requests[1:]:
        headers = {name.lower(): value for name, value in r["headers"]}
        assert headers["authorization"] == f"Bearer {TOKEN}"
    assert "authorization" not in {name.lower() for name, _ in requests[0]["headers"]}
    # All requests of the run went over one kept-alive connection.
    assert catalog.connections() == 1

    # No secret on the console.
    for secret in (TECH_PASS.strip(), TOKEN, password):
        shown = secret in run.out
        assert not shown, "a secret reached the console"
