"""Runs the built installer as root with stand-in tools and the test catalog,
and builds the transcripts it must print, byte for byte."""

import contextlib
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support" / "catalog"))
sys.path.insert(0, str(ROOT / "tests" / "support" / "rendezvous"))
sys.path.insert(0, str(ROOT / "tests" / "support"))

from catalog_fixture import ensure_certs, start_catalog  # noqa: E402,F401
from rendezvous_fixture import start_rendezvous  # noqa: E402,F401
from namespaces import private_namespaces  # noqa: E402,F401

INSTALLER = Path(os.environ.get("ZAV_INSTALLER", ROOT / "build-test" / "Trovandel_Linux"))
STANDINS = ROOT / "tests" / "support" / "standins"
DEB_PATH = Path("/tmp/rustdesk_zav.deb")
SERVER_HOST = "localhost:" + os.environ.get("ZAV_TEST_PORT", "47443")
SERVER_KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="
DBL = "═" * 42
SGL = "─" * 42
MIB = 1 << 20
# Sanitizer builds trade memory for checks: their figures say nothing here.
SANITIZED = os.environ.get("ZAV_SANITIZED") == "1"


class Run:
    def __init__(self, proc, stdout, standin_dir):
        self.returncode = proc.returncode
        self.out = stdout.decode("utf-8", errors="surrogateescape")
        self.raw = stdout
        self.standin_dir = standin_dir

    def calls(self):
        try:
            return (self.standin_dir / "calls.log").read_text().splitlines()
        except FileNotFoundError:
            return []

    def file(self, name):
        try:
            return (self.standin_dir / name).read_text()
        except FileNotFoundError:
            return None


LOCK_PATH = "/tmp/trovandel-e2e.lock"


@contextlib.contextmanager
def package_path_lock():
    """Runs of the installer in this machine's own /tmp and network share
    /tmp/rustdesk_zav.deb and the catalog's port: a case that runs there holds
    this lock for its whole length, one at a time. (A case in namespaces of its
    own, see private_namespaces, shares neither and needs no lock.)"""
    with open(LOCK_PATH, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def remove_package_path():
    if DEB_PATH.is_dir() and not DEB_PATH.is_symlink():
        shutil.rmtree(DEB_PATH)
    elif DEB_PATH.exists() or DEB_PATH.is_symlink():
        DEB_PATH.unlink()


@contextlib.contextmanager
def own_case(basetemp, on_the_machine=False, routed=False):
    """What one case runs in. By default a mount and network namespace of its
    own (private_namespaces): an empty /tmp, /var/tmp and /dev/shm, its own
    loopback for the catalog's port, so cases run side by side. basetemp: the
    session's pytest folder, kept visible with the checkout, the installer
    and the test CA. routed: that network also reaches the machine's (a guest
    that installs from Debian's mirror). on_the_machine: the machine's own
    /tmp and network instead, under the machine-wide lock, with the package
    path cleared before and after; a few cases run so, so that the real /tmp
    is covered."""
    if on_the_machine:
        with package_path_lock():
            remove_package_path()
            try:
                yield
            finally:
                remove_package_path()
        return
    cert_dir = ensure_certs()
    with private_namespaces(keep=[basetemp, ROOT, INSTALLER, cert_dir], routed=routed):
        yield


def run_installer(tmp_path, answers, *, steer="", ca=None, env_extra=None, path=None, user="tecnico",
                  timeout=300, pre_exec=None, installer=None):
    """Runs the installer once with answers piped on standard input."""
    standin_dir = tmp_path / "standin"
    standin_dir.mkdir(exist_ok=True)
    (standin_dir / "steer").write_text(steer)
    env = {"PATH": str(STANDINS) if path is None else path, "STANDIN_DIR": str(standin_dir), "HOME": "/root",
           "LANG": "C"}
    if user is not None:
        env["USER"] = user
    if ca is not None:
        env["SSL_CERT_FILE"] = str(ca)
    if env_extra:
        env.update(env_extra)
    proc = subprocess.run([str(installer or INSTALLER)], input=answers.encode(), stdout=subprocess.PIPE,
                          env=env, timeout=timeout, preexec_fn=pre_exec)
    assert not (standin_dir / "errors.log").exists(), (standin_dir / "errors.log").read_text()
    return Run(proc, proc.stdout, standin_dir)


def installer_env(standin_dir, ca):
    return {"PATH": str(STANDINS), "STANDIN_DIR": str(standin_dir), "HOME": "/root", "LANG": "C",
            "USER": "tecnico", "SSL_CERT_FILE": str(ca)}


class Live:
    """The installer running with its answers still open, read as it prints.
    launcher: words run in front of the installer, e.g. ["nohup"]; proc.pid is
    the installer's own only when the launcher execs it."""

    def __init__(self, tmp_path, catalog, *, steer="", stdin=subprocess.PIPE, launcher=(), pre_exec=None,
                 env_extra=None, pass_fds=()):
        self.standin_dir = tmp_path / "standin"
        self.standin_dir.mkdir(exist_ok=True)
        (self.standin_dir / "steer").write_text(steer)
        env = installer_env(self.standin_dir, catalog.ca_path)
        env.update(env_extra or {})
        # A session of its own, like a run started from a terminal: the
        # process group can be signalled the way Ctrl-C signals it.
        self.proc = subprocess.Popen([*launcher, str(INSTALLER)], stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, start_new_session=True, preexec_fn=pre_exec,
                                     pass_fds=pass_fds)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.out = b""

    def type(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def wait_for(self, condition, timeout=60):
        """Reads output until condition(output text) holds."""
        deadline = time.monotonic() + timeout
        while not condition(self.out.decode(errors="replace")):
            assert self.proc.poll() is None, self.out.decode(errors="replace")
            assert time.monotonic() < deadline, self.out.decode(errors="replace")
            self.out += self.proc.stdout.read() or b""
            time.sleep(0.02)

    def wait_for_text(self, text):
        self.wait_for(lambda out: out.endswith(text))

    def calls(self):
        path = self.standin_dir / "calls.log"
        return path.read_text().splitlines() if path.exists() else []

    def finish(self, timeout=30):
        """Waits for the end; returns the exit status and the whole transcript."""
        status = self.proc.wait(timeout=timeout)
        os.set_blocking(self.proc.stdout.fileno(), True)
        self.out += self.proc.stdout.read()
        return status, self.out.decode()

    def close(self):
        # Whatever is left of the run's process group (a hung stand-in) goes too.
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.proc.pid, signal.SIGKILL)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            if stream is not None:
                stream.close()


@contextlib.contextmanager
def live(*args, **kwargs):
    run = Live(*args, **kwargs)
    try:
        yield run
    finally:
        run.close()


def children_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def measured_run(tmp_path, answers, catalog, pre_exec=None):
    """Runs the installer as run_installer does; also returns its peak resident memory in MiB."""
    standin_dir = tmp_path / "standin"
    standin_dir.mkdir(exist_ok=True)
    # A child's peak starts from what its parent held when it forked (the
    # pages count until the exec), and a test worker grows with the cases it
    # has run: GNU time, small, starts the installer and reports its wait4
    # figure, so the peak is the installer's own whichever worker runs it.
    peak_file = tmp_path / "peak-kib"
    proc = subprocess.Popen(["/usr/bin/time", "--quiet", "--format=%M", f"--output={peak_file}", str(INSTALLER)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=installer_env(standin_dir, catalog.ca_path), preexec_fn=pre_exec)
    proc.stdin.write(answers.encode())
    proc.stdin.close()
    out = proc.stdout.read()
    proc.stdout.close()
    proc.wait()
    assert not (standin_dir / "errors.log").exists()
    return Run(proc, out, standin_dir), int(peak_file.read_text().split()[-1]) / 1024


def check_memory(peak_mib, body_bytes, factor):
    """The reply and a few copies of its text at most: the peak follows the
    body's size by a small factor, whatever shape the text has."""
    bound = factor * body_bytes / MIB + 64
    print(f"peak resident memory {peak_mib:.0f} MiB for a reply of {body_bytes / MIB:.1f} MiB")
    if SANITIZED:
        return
    assert peak_mib < bound, f"peak {peak_mib:.0f} MiB for a {body_bytes / MIB:.0f} MiB reply (bound {bound:.0f})"


# --- transcript pieces -------------------------------------------------------

def banner():
    return (f"\n{DBL}\n  Instalador Customizado RustDesk - ZAV\n{DBL}\n"
            "\n[!] Autenticação no catálogo ZAV:\n")


def login(totp=False):
    text = "    Usuário: " + "    Senha: " + "\n"
    if totp:
        text += "    Código 2FA (Authenticator): "
    return text


def ok(msg):
    return f"  ✓ {msg}\n"


def warn(msg):
    return f"  ⚠ {msg}\n"


def fail(msg):
    return f"  ❌ {msg}\n"


RETRY = "    Tentar novamente? (S/N): "
SIGNED_IN = ok("Autenticado com sucesso")
ALIAS = "\n[!] Digite o APELIDO desta máquina (Ex: PDV-01, CAIXA, GERENTE): "
ROLE_MENU = ("\n--- Tipo de equipamento ---\n  1. PDV (Ponto de Venda)\n  2. Concentrador\n  3. Servidor\n"
             "  0. Sem tipo definido\n\nEscolha: ")
INVALID = "  ⚠ Opção inválida!\n"


def group_menu(rows, selected="", back=False):
    text = "\n--- Selecione um Grupo ---\n"
    if selected:
        text += f"    Selecionado: {selected}\n"
    text += "  0. Sem grupo / Confirmar seleção atual\n"
    for k, name in enumerate(rows, 1):
        text += f"  {k}. {name}\n"
    if back:
        text += "  V. Voltar\n"
    return text + "\nEscolha: "


def step(n, msg):
    return f"\n[{n}/5] {msg}...\n"


APT_OUT = ("Reading package lists...\nBuilding dependency tree...\n"
           "Setting up rustdesk (1.2.3+standin1) ...\n")
UPDATE_OUT = "Hit:1 http://deb.debian.org/debian bookworm InRelease\nReading package lists...\n"
PRIVILEGES = "Installation and administrative privileges required!"
WAIT = "  → Aguardando serviço RustDesk"
ACTIVE = "\n  ✓ Serviço ativo.\n"
NOT_STARTED = "\n  ❌ Serviço não iniciou.\n"


def step1_ok():
    return step(1, "Instalando RustDesk") + APT_OUT + WAIT + ACTIVE + ok("RustDesk instalado e serviço ativo")


def apt_again(error, update=True):
    """A failed `apt install` of the client: the warning, `apt update` and the second attempt."""
    if not update:
        return warn(f"apt install falhou ({error}): tentando de novo") + APT_OUT
    return (warn(f"apt install falhou ({error}): atualizando as listas de pacotes e tentando de novo")
            + UPDATE_OUT + APT_OUT)


OPTION_NAMES = ["custom-rendezvous-server", "relay-server", "api-server", "key", "approve-mode"]


def option_ok(name):
    return ok(name.ljust(35) + " configurado")


def step2_ok():
    return step(2, "Configurando servidor") + "".join(option_ok(n) for n in OPTION_NAMES)


def step3_ok():
    return step(3, "Reiniciando serviço RustDesk") + ok("Serviço ativo")


def step4_ok():
    return step(4, "Configurando senha permanente") + ok("Senha permanente definida")


def step5_head():
    return step(5, "Registrando no catálogo da API")


def get_id_ok(misses=0):
    return "  → Obtendo ID RustDesk" + "." * misses + " ✓\n"


def report(records, rd_id=""):
    """records: (name, passed, detail) in order."""
    text = f"\n{DBL}\n         RELATÓRIO DE INSTALAÇÃO          \n{DBL}\n"
    all_ok = True
    for name, passed, detail in records:
        icon = "✓" if passed else "❌"
        all_ok = all_ok and passed
        if detail:
            pad = name + " " * max(0, 30 - len(name))
            text += f"  {icon} {pad} {detail}\n"
        else:
            text += f"  {icon} {name}\n"
    text += SGL + "\n"
    if rd_id:
        text += f"  ID desta máquina: {rd_id}\n"
    text += "\n"
    text += ("  ✓ INSTALAÇÃO CONCLUÍDA COM SUCESSO!\n" if all_ok
             else "  ⚠ INSTALAÇÃO COM AVISOS — verifique os itens ❌ acima.\n")
    return text + DBL + "\n"


PAUSE = f"\n{SGL}\nPressione ENTER para fechar..."

INSTALL_OK = ("Instalação do RustDesk", True, "")
SERVER_OK = ("Configuração de servidor", True, "")
RESTART_OK = ("Reinicialização do serviço", True, "")
PASSWORD_OK = ("Senha permanente", True, "")
# The server counts the machine's ID online and the machine has a screen to share.
REACHABLE = ("Acesso remoto", True, "ID online no servidor")


# What step 5 says of the machine's reachability.
ID_WAIT = "  → Aguardando o servidor ver o ID online"
NO_SESSION = warn("Nenhuma sessão gráfica ativa nesta máquina: o suporte não verá a tela até alguém entrar numa "
                  "sessão gráfica (X11) no console; a transferência de arquivos funciona")
WAYLAND_SESSION = warn("A sessão ativa é Wayland: cada acesso remoto terá de ser aprovado por alguém nesta máquina; "
                       "uma sessão X11 (Xorg) resolve")


def login_screen_on_wayland(config="/etc/gdm3/daemon.conf"):
    return warn("Depois de reiniciar ou sair da sessão, a tela de login (Wayland) não poderá ser acessada: defina "
                f"WaylandEnable=false na seção [daemon] de {config} e reinicie a máquina")


def query_failed(problem):
    return warn("Não foi possível consultar o servidor sobre o ID: " + problem)


def id_changed(old, new):
    return f"  → O ID do RustDesk mudou de {old} para {new}; o catálogo recebe o novo\n"


def registered(group=""):
    return ("Registro no catálogo", True, f"grupo: {group}" if group else "sem grupo")
