"""The client as the real 1.2.3 behaves: every command exits 0 and only its
words tell what happened; its package's scripts need programs it does not
declare and break where they are missing; apt may need fresh package lists;
an interrupted installation leaves a link that breaks the next one."""

import ctypes
import os

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ACTIVE, ALIAS, APT_OUT, DEB_PATH, INSTALL_OK, PASSWORD_OK, PAUSE, REACHABLE, RESTART_OK, ROLE_MENU,
                     SERVER_OK, SIGNED_IN, STANDINS, UPDATE_OUT, WAIT, apt_again, banner, fail, get_id_ok, group_menu,
                     login, ok, option_ok, registered, report, run_installer, step, step1_ok, step2_ok, step3_ok,
                     step4_ok, step5_head, warn)

SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
BEFORE_STEPS = banner() + login() + SIGNED_IN + ALIAS + group_menu(["Lojas", "Matriz"]) + ROLE_MENU
ANSWERS = SIGN_IN + "PDV-01\n0\n0\n\n"
ALL_OK = [INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, registered(), REACHABLE]
CLIENT_DEB = "apt install -y /tmp/rustdesk_zav.deb"
HELPERS = "  → Instalando bc e python3, que os scripts do pacote RustDesk usam sem declarar como dependência\n"
HELPERS_OUT = ("Reading package lists...\nBuilding dependency tree...\n"
               "Setting up bc (standin) ...\nSetting up python3 (standin) ...\n")


def apt_calls(run):
    return [c for c in run.calls() if c.startswith(("apt", "dpkg-query"))]


def tail(step1, step1_record=INSTALL_OK):
    """A run whose steps 2 to 5 all work, after the given step 1."""
    return (BEFORE_STEPS + step1 + step2_ok() + step3_ok() + step4_ok() + step5_head() + get_id_ok()
            + ok("Registrado no catálogo") + report([step1_record] + ALL_OK[1:], "123456789") + PAUSE)


STEP1_TAIL = WAIT + ACTIVE + ok("RustDesk instalado e serviço ativo")


@pytest.mark.parametrize("steer, options_shown, failed, read_backs", [
    pytest.param("option_fail_times.key=3\n",
                 "  → Tentativa 1/3 para key...\n  → Tentativa 2/3 para key...\n" + warn("--option key falhou: "),
                 True, 3, id="silent-and-not-stuck"),
    pytest.param("option_fail_times.key=2\n",
                 "  → Tentativa 1/3 para key...\n  → Tentativa 2/3 para key...\n" + option_ok("key"),
                 False, 3, id="stuck-at-the-third"),
    # A later client may say so with an exit status: still a failure, its words shown.
    pytest.param("option_fail_times.key=3\noption_fail_output=fail:stderr:Error\\: locked\\n:\\s\\n\n",
                 "  → Tentativa 1/3 para key...\n  → Tentativa 2/3 para key...\n" + warn("--option key falhou: Error: locked"),
                 True, 0, id="non-zero-exit"),
])
def test_an_option_counts_only_when_it_reads_back(tmp_path, catalog, steer, options_shown, failed, read_backs):
    run = run_installer(tmp_path, ANSWERS, steer=steer, ca=catalog.ca_path)
    options = (option_ok("custom-rendezvous-server") + option_ok("relay-server") + option_ok("api-server")
               + options_shown + option_ok("approve-mode"))
    server = ("Configuração de servidor", False, "1 opção(ões) falharam") if failed else SERVER_OK
    assert run.out == (BEFORE_STEPS + step1_ok() + step(2, "Configurando servidor") + options + step3_ok()
                       + step4_ok() + step5_head() + get_id_ok() + ok("Registrado no catálogo")
                       + report([INSTALL_OK, server, RESTART_OK, PASSWORD_OK, registered(), REACHABLE], "123456789")
                       + PAUSE)
    # Each attempt read the value back; the value never reached the console.
    assert run.calls().count("rustdesk --option key") == read_backs
    assert "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=" not in run.out


def test_the_password_waits_for_the_services_socket(tmp_path, catalog):
    # The first attempt meets the service's socket down (as right after a
    # restart), in the client's own words; steered by count, not by a delay,
    # so that a loaded machine cannot move the attempt past the socket's start.
    run = run_installer(tmp_path, ANSWERS, steer="password_fail_times=1\n", ca=catalog.ca_path)
    assert run.out == (BEFORE_STEPS + step1_ok() + step2_ok() + step3_ok()
                       + step(4, "Configurando senha permanente")
                       + warn("Tentativa 1/3: Connection refused (os error 111)") + ok("Senha permanente definida")
                       + step5_head() + get_id_ok() + ok("Registrado no catálogo")
                       + report(ALL_OK, "123456789") + PAUSE)
    assert run.calls().count("rustdesk --password <secret>") == 2


def test_an_id_that_is_not_digits_is_a_miss(tmp_path, catalog):
    steer = f"get_id_answers=\\n|{'Installation and administrative privileges required!'}\\n|ID-0042\\n|987654321\\n\n"
    run = run_installer(tmp_path, ANSWERS, steer=steer, ca=catalog.ca_path)
    assert run.out == (BEFORE_STEPS + step1_ok() + step2_ok() + step3_ok() + step4_ok() + step5_head()
                       + get_id_ok(3) + ok("Registrado no catálogo") + report(ALL_OK, "987654321") + PAUSE)
    assert catalog.devices()[-1]["id"] == "987654321"


def tools_without(tmp_path, *missing):
    """A PATH of the stand-ins without the named ones, then $STANDIN_DIR/bin,
    where the apt stand-in puts the programs it installs."""
    tools = tmp_path / "tools"
    tools.mkdir()
    for entry in STANDINS.iterdir():
        if os.access(entry, os.X_OK) and entry.name not in missing:
            (tools / entry.name).symlink_to(entry)
    return f"{tools}:{tmp_path / 'standin' / 'bin'}"


@pytest.mark.parametrize("steer, helpers_shown, calls", [
    pytest.param("", HELPERS + HELPERS_OUT, ["apt install -y bc python3", CLIENT_DEB], id="fresh-lists"),
    # The lists are refreshed once, for the programs; the client's install then works at once.
    pytest.param("lists_stale=1\n",
                 HELPERS + "Reading package lists...\nBuilding dependency tree...\n"
                 + warn("apt install falhou (exit status 100): atualizando as listas de pacotes e tentando de novo")
                 + UPDATE_OUT + HELPERS_OUT,
                 ["apt install -y bc python3", "apt update", "apt install -y bc python3", CLIENT_DEB],
                 id="stale-lists"),
])
def test_programs_the_package_scripts_need_are_installed_first(tmp_path, catalog, steer, helpers_shown, calls):
    run = run_installer(tmp_path, ANSWERS, steer=steer, ca=catalog.ca_path,
                        path=tools_without(tmp_path, "python3", "bc"))
    assert run.out == tail(step(1, "Instalando RustDesk") + helpers_shown + APT_OUT + STEP1_TAIL)
    assert apt_calls(run) == calls
    assert run.file("dpkg-status") == "installed\n"


def test_programs_that_cannot_be_installed_stop_before_the_client(tmp_path, catalog):
    run = run_installer(tmp_path, ANSWERS, steer="lists_stale=1\nupdate_exit=100\n", ca=catalog.ca_path,
                        path=tools_without(tmp_path, "python3"))
    lists = "Reading package lists...\nBuilding dependency tree...\n"
    assert run.out == (BEFORE_STEPS + step(1, "Instalando RustDesk")
                       + HELPERS.replace("bc e python3", "python3") + lists
                       + warn("apt install falhou (exit status 100): atualizando as listas de pacotes e tentando de novo")
                       + UPDATE_OUT + warn("apt update falhou: exit status 100") + lists
                       + fail("Erro ao instalar python3: exit status 100")
                       + report([("Instalação do RustDesk", False, "apt install falhou")]))
    # The client's package was never tried: nothing is left half-configured.
    assert apt_calls(run) == ["apt install -y python3", "apt update", "apt install -y python3"]
    assert not DEB_PATH.exists()


def test_stale_lists_are_refreshed_once_for_the_client(tmp_path, catalog):
    run = run_installer(tmp_path, ANSWERS, steer="lists_stale=1\n", ca=catalog.ca_path)
    lists = "Reading package lists...\nBuilding dependency tree...\n"
    assert run.out == tail(step(1, "Instalando RustDesk") + lists + apt_again("exit status 100") + STEP1_TAIL)
    assert apt_calls(run) == [CLIENT_DEB, "apt update", CLIENT_DEB]


CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 1 << 18


def private_usr_bin(upper, work):
    """Runs the installer in a mount namespace of its own, where /usr/bin is
    an overlay whose changes go to `upper`: the link at /usr/bin/rustdesk is
    real for it, and the host's /usr/bin is never touched."""
    def pre_exec():
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            os._exit(90)
        if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            os._exit(91)
        options = f"lowerdir=/usr/bin,upperdir={upper},workdir={work}".encode()
        if libc.mount(b"overlay", b"/usr/bin", b"overlay", 0, options) != 0:
            os._exit(92)
    return pre_exec


def run_half_configured(tmp_path, catalog, link_target):
    """A run on a machine where dpkg holds the client half-configured and
    /usr/bin/rustdesk is a link to link_target: (the overlay's upper folder, the run)."""
    upper, work = tmp_path / "upper", tmp_path / "work"
    upper.mkdir()
    work.mkdir()
    (upper / "rustdesk").symlink_to(link_target)
    steer = "dpkg_status=half-configured\nclient_link=/usr/bin/rustdesk\n"
    return upper, run_installer(tmp_path, ANSWERS, steer=steer, ca=catalog.ca_path,
                                pre_exec=private_usr_bin(upper, work))


def test_a_half_configured_earlier_attempt_is_finished(tmp_path, catalog):
    # An earlier run failed in the package's set-up script after its `ln -s`.
    assert not os.path.lexists("/usr/bin/rustdesk"), "this machine has a client installed"
    upper, run = run_half_configured(tmp_path, catalog, "/usr/lib/rustdesk/rustdesk")
    removed = "  → Removido /usr/bin/rustdesk, deixado por uma instalação anterior interrompida\n"
    assert run.out == tail(step(1, "Instalando RustDesk") + removed + APT_OUT + STEP1_TAIL)
    assert apt_calls(run) == ["dpkg-query --show '--showformat=${Status}' rustdesk", CLIENT_DEB]
    assert run.file("dpkg-status") == "installed\n"
    # The set-up script made the link afresh.
    assert os.readlink(upper / "rustdesk") == "/usr/lib/rustdesk/rustdesk"
    assert not os.path.lexists("/usr/bin/rustdesk")


def test_a_link_of_someone_else_is_left_alone(tmp_path, catalog):
    upper, run = run_half_configured(tmp_path, catalog, "/opt/rustdesk/rustdesk")
    assert run.out.startswith(BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + apt_again("exit status 100"))
    assert run.out.endswith(fail("Erro ao instalar .deb: exit status 100")
                            + report([("Instalação do RustDesk", False, "apt install falhou")]))
    assert os.readlink(upper / "rustdesk") == "/opt/rustdesk/rustdesk"
    assert "dpkg-query" not in " ".join(run.calls())
