"""The real installer on booted Debian systems: real apt, dpkg and systemd,
the replica of the client package, a technician at a real terminal, and the
test catalog on the host's loopback. Every check of the outcome asks the
guest's own tools.

The roots are minbase: no python3 or bc, which the package's scripts call
without declaring them. Each test drops the guest's package lists first, so
the installer's first apt command always fails and the lists are refreshed
(the same path as lists gone stale since the root was made)."""

import json

import pytest

from harness import (ACTIVE, ALIAS, INSTALLER, INSTALL_OK, NOT_STARTED, NO_SESSION, PASSWORD_OK, PAUSE, RESTART_OK,
                     ROLE_MENU, SERVER_HOST, SERVER_KEY, SERVER_OK, SIGNED_IN, WAIT, banner, fail, get_id_ok, group_menu,
                     ok, registered, report, step, step2_ok, step3_ok, step4_ok, step5_head, warn)
import nspawn_guest
from nspawn_guest import GUEST_INSTALLER, HOST_PATH, run, terminal_command
from technician import Free, Out, Type, converse, screen_lines

GROUPS = [
    {"id": 1, "name": "Lojas", "parent_id": 0},
    {"id": 2, "name": "Matriz", "parent_id": 0},
    {"id": 3, "name": "Loja Centro", "parent_id": 1},
    {"id": 4, "name": "Loja Norte", "parent_id": 1},
]
TECH_USER, TECH_PASS, TOTP_SECRET, TOTP_CODE = "ana", "s3nha&<forte>", "JBSWY3DPEHPK3PXP", "246810"
CLIENT_ID = "271828182"
STEER = "/etc/rustdesk-standin/steer"
STATE = "/var/lib/rustdesk-standin"
DEB = "/tmp/rustdesk_zav.deb"
OPTIONS = (f"custom-rendezvous-server={SERVER_HOST}\nrelay-server={SERVER_HOST}\n"
           f"api-server=https://{SERVER_HOST}\nkey={SERVER_KEY}\napprove-mode=password\n")
TERMINAL_ENV = {"PATH": HOST_PATH, "TERM": "xterm"}
# The installer that holds the replica declaring the real client's dependencies.
REAL_DEPENDS_INSTALLER = INSTALLER.parent / "standin-real-depends" / "Trovandel_Linux"
STANDIN_DEB = INSTALLER.parent / "standin" / "rustdesk-standin_amd64.deb"
HELPERS = "  → Instalando bc e python3, que os scripts do pacote RustDesk usam sem declarar como dependência\n"
UPDATING = warn("apt install falhou (exit status 100): atualizando as listas de pacotes e tentando de novo")
REMOVED = "  → Removido /usr/bin/rustdesk, deixado por uma instalação anterior interrompida\n"


def step1_start():
    """Step 1 up to apt's output after the lists were refreshed: the programs
    the scripts need are missing, and so are the package lists."""
    return [Out(step(1, "Instalando RustDesk") + HELPERS), Free("first apt"), Out(UPDATING)]


def minimal_machine(guest):
    """No python3, no bc, no package lists: as a minimal Debian can be."""
    for program in ("/usr/bin/python3", "/usr/bin/bc"):
        assert says(guest, "test", "-e", program)[0] == 1, f"{program} is in the root"
    run(guest, ["sh", "-c", "rm -rf /var/lib/apt/lists/* && mkdir -p /var/lib/apt/lists/partial"])


def apt_lines(talk):
    return [line for name in talk.free for line in screen_lines(talk.free[name])]


def sign_in(user, password, code=None):
    pieces = [Out(banner() + "    Usuário: "), Type(user), Out("    Senha: "), Type(password, hidden=True),
              Out("\n")]
    if code is not None:
        pieces += [Out("    Código 2FA (Authenticator): "), Type(code)]
    return pieces + [Out(SIGNED_IN)]


def choose(alias):
    """Alias, group Lojas > Loja Norte, role PDV."""
    return [Out(ALIAS), Type(alias),
            Out(group_menu(["Lojas", "Matriz"])), Type("1"),
            Out(group_menu(["Loja Centro", "Loja Norte"], selected="Lojas", back=True)), Type("2"),
            Out(ROLE_MENU), Type("1")]


# From the service's wait to the final ENTER of a run where everything works:
# the server counts the client online at once, but a guest has no graphical
# session to share.
AFTER_APT_ALL_WELL = [
    Out(WAIT + ACTIVE + ok("RustDesk instalado e serviço ativo")
        + step2_ok() + step3_ok() + step4_ok()
        + step5_head() + get_id_ok() + ok("Registrado no grupo: Loja Norte") + NO_SESSION
        + report([INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, registered("Loja Norte"),
                  ("Acesso remoto", False, "sem sessão gráfica")], CLIENT_ID)
        + PAUSE),
    Type("")]

def says(guest, *argv):
    """(exit status, trimmed standard output) of a command in the guest."""
    done = run(guest, list(argv), check=False)
    return done.returncode, done.stdout.strip()


def play(guest, script, tmp_path, timeout=900.0):
    return converse(terminal_command(guest, [GUEST_INSTALLER]), script, env=TERMINAL_ENV,
                    transcript_path=tmp_path / "terminal.raw", timeout=timeout)


@pytest.mark.parametrize("suite", ["bookworm", "trixie"])
def test_complete_run_installs_configures_and_registers(suite, guest_and_catalog, tmp_path):
    guest, catalog, rendezvous = guest_and_catalog(
        suite, accounts=[f"{TECH_USER}:{TECH_PASS}:{TOTP_SECRET}"], totp_code=TOTP_CODE, groups=GROUPS,
        installer=REAL_DEPENDS_INSTALLER, apt_cache=True)
    run(guest, ["sh", "-c", f"mkdir -p /etc/rustdesk-standin && echo id={CLIENT_ID} > {STEER}"])
    minimal_machine(guest)

    script = (sign_in(TECH_USER, TECH_PASS, TOTP_CODE) + choose("Caixa 03") + step1_start()
              + [Free("apt"),
                 *AFTER_APT_ALL_WELL])
    # The client's dependencies come from the mirror (once; then from the cache).
    talk = play(guest, script, tmp_path)
    assert (talk.exitstatus, talk.signalstatus) == (0, None)
    # apt 3 (trixie) spells its error prefix out.
    assert any(line.endswith(": Unable to locate package bc") for line in screen_lines(talk.free["first apt"]))
    assert "Setting up rustdesk (1.2.3+standin1) ..." in screen_lines(talk.free["apt"])
    # What the scripts needed, and the dependencies the package declares.
    for program in ("python3", "bc", "curl"):
        assert says(guest, "sh", "-c", f"command -v {program}") == (0, f"/usr/bin/{program}")
    # libgtk-3-0 is provided by libgtk-3-0t64 on trixie.
    gtk = says(guest, "dpkg-query", "-W", "-f=${Status}\\n", "libgtk-3-0", "libgtk-3-0t64")[1]
    assert "install ok installed" in gtk.splitlines()
    assert says(guest, "readlink", "/usr/bin/rustdesk") == (0, "/usr/lib/rustdesk/rustdesk")
    # The guest's own view of what was installed.
    assert says(guest, "dpkg-query", "-W", "-f=${Status} ${Version}", "rustdesk") == (
        0, "install ok installed 1.2.3+standin1")
    assert says(guest, "systemctl", "is-enabled", "rustdesk") == (0, "enabled")
    assert says(guest, "systemctl", "is-active", "rustdesk") == (0, "active")
    # Started by the package, then restarted by step 3.
    assert says(guest, "cat", f"{STATE}/service.log") == (0, "started\nstarted")
    assert says(guest, "test", "-e", DEB)[0] == 1
    assert run(guest, ["cat", f"{STATE}/options"]).stdout == OPTIONS
    client_password = run(guest, ["cat", f"{STATE}/password"]).stdout
    assert len(client_password) == 16 and client_password.isascii() and client_password.isalnum()
    status, client_id = says(guest, "rustdesk", "--get-id")
    assert (status, client_id) == (0, CLIENT_ID)

    # The client registered with the deployment's server, which counted it online
    # when the installer asked.
    assert rendezvous.queries() == [{"id": CLIENT_ID, "peers": [CLIENT_ID], "online": [True]}]
    assert {"kind": "register_pk", "id": CLIENT_ID, "answer": "ok"} in rendezvous.registrations()
    # What the guest's own login manager says: no session on seat0.
    assert says(guest, "loginctl", "show-seat", "seat0", "--property=ActiveSession", "--all") == (
        0, "ActiveSession=")

    # The catalog's records carry what the client reports.
    assert [(r["method"], r["path"]) for r in catalog.requests()] == [
        ("POST", "/api/login"), ("POST", "/api/login"), ("GET", "/api/groups"), ("GET", "/api/ab"),
        ("POST", "/api/ab"), ("GET", "/api/ab"), ("POST", "/api/peers/update")]
    [device] = catalog.devices()
    assert device.pop("rd_pass") == client_password
    assert device == {"alias": "Caixa 03", "device_role": "PDV", "group_name": "Loja Norte", "id": client_id,
                      "is_new": False, "registered_by": TECH_USER, "via_installer": True}
    [peer] = json.loads(catalog.address_book())["peers"]
    assert (peer["id"], peer["alias"], peer["username"]) == (client_id, "Caixa 03", "root")
    assert says(guest, "hostname") == (0, peer["hostname"])

    for secret in (TECH_PASS, client_password):
        assert secret.encode() not in talk.transcript, "a secret reached the terminal"


# What dpkg and apt themselves report when the package's postinst fails; apt 3
# (trixie) spells its error prefix out.
DPKG_POSTINST_FAILED = [
    "rustdesk: post-installation failed (steered by /etc/rustdesk-standin/steer)",
    "dpkg: error processing package rustdesk (--configure):",
    " installed rustdesk package post-installation script subprocess returned error exit status 1",
]
APT_DPKG_FAILED = "Sub-process /usr/bin/dpkg returned an error code (1)"
AGAIN = warn("apt install falhou (exit status 100): tentando de novo")
# The set-up script failed before it put the unit into place: systemd knows no
# such unit (systemd 257 says so on standard output).
FAILED_INSTALLS = [
    pytest.param(
        "bookworm", "postinst_fail=1",
        [Out(AGAIN), Free("second apt"),
         Out(fail("Erro ao instalar .deb: exit status 100")
             + report([("Instalação do RustDesk", False, "apt install falhou")]))],
        DPKG_POSTINST_FAILED + ["E: " + APT_DPKG_FAILED],
        "install ok half-configured", (1, ""), (3, "inactive"),
        id="bookworm-maintainer-script-fails"),
    pytest.param(
        "trixie", "postinst_fail=1",
        [Out(AGAIN), Free("second apt"),
         Out(fail("Erro ao instalar .deb: exit status 100")
             + report([("Instalação do RustDesk", False, "apt install falhou")]))],
        DPKG_POSTINST_FAILED + ["Error: " + APT_DPKG_FAILED],
        "install ok half-configured", (4, "not-found"), (4, "inactive"),
        id="trixie-maintainer-script-fails"),
    pytest.param(
        "bookworm", "service_never_active=1",
        [Out(WAIT + "." * 30 + NOT_STARTED + report([("Instalação do RustDesk", False, "serviço não iniciou")]))],
        ["Setting up rustdesk (1.2.3+standin1) ..."],
        "install ok installed", (0, "enabled"), (3, "failed"),
        id="bookworm-unit-never-active", marks=pytest.mark.slow),
]


@pytest.mark.parametrize("suite, steer, ending, apt_says, package, enabled, active", FAILED_INSTALLS)
def test_failed_install_step_ends_with_the_report(suite, steer, ending, apt_says, package, enabled, active,
                                                   guest_and_catalog, tmp_path):
    guest, catalog, _ = guest_and_catalog(suite, accounts=["tecnico:senha123"], groups=GROUPS)
    run(guest, ["sh", "-c", f"mkdir -p /etc/rustdesk-standin && echo {steer} > {STEER}"])
    minimal_machine(guest)

    script = sign_in("tecnico", "senha123") + choose("PDV-01") + step1_start() + [Free("apt")] + ending
    talk = play(guest, script, tmp_path)
    assert (talk.exitstatus, talk.signalstatus) == (0, None)
    shown = apt_lines(talk)
    for line in apt_says:
        assert line in shown

    assert says(guest, "dpkg-query", "-W", "-f=${Status}", "rustdesk") == (0, package)
    assert says(guest, "systemctl", "is-enabled", "rustdesk") == enabled
    assert says(guest, "systemctl", "is-active", "rustdesk") == active
    assert says(guest, "test", "-e", DEB)[0] == 1
    # Nothing was configured or registered.
    assert says(guest, "test", "-e", f"{STATE}/options")[0] == 1
    assert [(r["method"], r["path"]) for r in catalog.requests()] == [
        ("POST", "/api/login"), ("GET", "/api/groups")]
    assert catalog.devices() == []


def test_a_half_configured_earlier_attempt_is_finished(guest_and_catalog, tmp_path):
    guest, catalog, _ = guest_and_catalog("bookworm", accounts=["tecnico:senha123"], groups=GROUPS)
    minimal_machine(guest)
    # An earlier attempt without python3: the set-up script made its link, then failed.
    nspawn_guest.put_file(guest, "/root/earlier.deb", STANDIN_DEB.read_bytes())
    assert says(guest, "dpkg", "-i", "/root/earlier.deb")[0] == 1
    assert says(guest, "dpkg-query", "-W", "-f=${Status}", "rustdesk") == (0, "install ok half-configured")
    assert says(guest, "readlink", "/usr/bin/rustdesk") == (0, "/usr/lib/rustdesk/rustdesk")

    run(guest, ["sh", "-c", f"mkdir -p /etc/rustdesk-standin && echo id={CLIENT_ID} > {STEER}"])
    script = (sign_in("tecnico", "senha123") + choose("PDV-01")
              + [Out(step(1, "Instalando RustDesk") + HELPERS + REMOVED), Free("first apt"), Out(UPDATING),
                 Free("apt"),
                 *AFTER_APT_ALL_WELL])
    talk = play(guest, script, tmp_path)
    assert (talk.exitstatus, talk.signalstatus) == (0, None)
    assert says(guest, "dpkg-query", "-W", "-f=${Status}", "rustdesk") == (0, "install ok installed")
    assert says(guest, "readlink", "/usr/bin/rustdesk") == (0, "/usr/lib/rustdesk/rustdesk")
    assert says(guest, "systemctl", "is-enabled", "rustdesk") == (0, "enabled")
    assert says(guest, "systemctl", "is-active", "rustdesk") == (0, "active")
    assert run(guest, ["cat", f"{STATE}/options"]).stdout == OPTIONS
    client_password = run(guest, ["cat", f"{STATE}/password"]).stdout
    [device] = catalog.devices()
    assert device["rd_pass"] == client_password and device["id"] == says(guest, "rustdesk", "--get-id")[1]
