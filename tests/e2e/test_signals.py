"""Whatever the parent process and the terminal do: inherited signal settings,
job control at the password prompt, Ctrl-\\, a hung command when a signal
comes, and a signal right after the package file is created."""

import os
import pty
import signal
import subprocess
import termios
import time

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ALIAS, APT_OUT, DEB_PATH, INSTALL_OK, PASSWORD_OK, PAUSE, REACHABLE, RESTART_OK, ROLE_MENU, ROOT,
                     SERVER_OK, SIGNED_IN, WAIT, apt_again, banner, children_of, fail, get_id_ok, group_menu, live,
                     login, ok, registered, report, run_installer, step, step1_ok, step2_ok, step3_ok, step4_ok,
                     step5_head)

SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
ANSWERS = SIGN_IN + "PDV-01\n0\n0\n"
BEFORE_STEPS = banner() + login() + SIGNED_IN + ALIAS + group_menu(["Lojas", "Matriz"]) + ROLE_MENU
COMPLETE = (BEFORE_STEPS + step1_ok() + step2_ok() + step3_ok() + step4_ok() + step5_head() + get_id_ok()
            + ok("Registrado no catálogo")
            + report([INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, registered(), REACHABLE], "123456789") + PAUSE)
JOB_SHELL = ROOT / "tests" / "support" / "job_shell.py"


def ignoring(*signals):
    """A pre-exec step: the installer starts with these signals ignored."""
    def pre_exec():
        for signo in signals:
            signal.signal(signo, signal.SIG_IGN)
    return pre_exec


def test_a_parent_that_ignores_sigchld_cannot_turn_failures_into_success(tmp_path, catalog):
    # Ignoring SIGCHLD survives exec: the kernel would reap every child and
    # no exit status could be known.
    run = run_installer(tmp_path, ANSWERS, steer="apt_exit=100\n", ca=catalog.ca_path,
                        pre_exec=ignoring(signal.SIGCHLD))
    assert run.returncode == 0
    assert run.out == (BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + apt_again("exit status 100")
                       + fail("Erro ao instalar .deb: exit status 100")
                       + report([("Instalação do RustDesk", False, "apt install falhou")]))
    assert not DEB_PATH.exists()


@pytest.mark.parametrize("launcher, pre_exec, signo", [
    pytest.param(["/usr/bin/nohup"], None, signal.SIGHUP, id="nohup-SIGHUP"),
    pytest.param((), ignoring(signal.SIGINT), signal.SIGINT, id="SIGINT-ignored"),
])
def test_a_signal_ignored_at_start_stays_ignored_for_the_run_and_for_apt(tmp_path, catalog, launcher, pre_exec,
                                                                        signo):
    with live(tmp_path, catalog, steer="apt_sleep=2\n", launcher=launcher, pre_exec=pre_exec) as run:
        run.type(ANSWERS + "\n")
        run.wait_for_text(APT_OUT)
        # To the whole process group, as a hang-up or Ctrl-C reaches it.
        os.killpg(run.proc.pid, signo)
        status, out = run.finish(timeout=120)
    assert status == 0
    assert out == COMPLETE
    assert not DEB_PATH.exists()


def test_signal_right_after_the_package_file_is_created_still_removes_it(tmp_path, catalog):
    # strace delivers SIGTERM the moment the call that creates the file returns.
    strace = ["/usr/bin/strace", "-f", "-qq", "-o", str(tmp_path / "strace.log"), "-P", str(DEB_PATH),
              "-e", "trace=openat", "-e", "inject=openat:signal=SIGTERM:when=1"]
    with live(tmp_path, catalog, launcher=strace) as run:
        run.type(ANSWERS)
        status, out = run.finish(timeout=60)
        assert run.calls() == []
    assert status == 128 + signal.SIGTERM
    assert out == BEFORE_STEPS + step(1, "Instalando RustDesk") + "\n"
    assert not DEB_PATH.exists()


@pytest.mark.slow
def test_signal_while_a_client_command_hangs_waits_only_for_its_time_limit(tmp_path, catalog):
    with live(tmp_path, catalog, steer="is_active_sleep=3600\n") as run:
        run.type(ANSWERS)
        run.wait_for_text(step(1, "Instalando RustDesk") + APT_OUT + WAIT)
        deadline = time.monotonic() + 10
        while not children_of(run.proc.pid):
            assert time.monotonic() < deadline
            time.sleep(0.05)
        (systemctl,) = children_of(run.proc.pid)
        run.proc.send_signal(signal.SIGTERM)
        # systemctl has 60 s like any client command, then it is killed; the
        # run then ends as after any signal.
        status, out = run.finish(timeout=120)
    assert status == 128 + signal.SIGTERM
    assert out == BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + WAIT + "\n"
    with pytest.raises(ProcessLookupError):
        os.kill(systemctl, 0)
    assert not DEB_PATH.exists()


class JobShell:
    """The installer as a job of tests/support/job_shell.py on a pseudo-terminal."""

    def __init__(self, run, master, terminal, commands, replies):
        self.run, self.master, self.terminal = run, master, terminal
        self.commands, self.replies = commands, replies
        self.pid = int(self.replies.readline().split()[1])

    def ask(self, command):
        os.write(self.commands, (command + "\n").encode())
        return self.replies.readline().strip()

    def echo(self):
        return bool(termios.tcgetattr(self.terminal)[3] & termios.ECHO)

    def wait_for_echo(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while self.echo() != wanted:
            assert time.monotonic() < deadline, f"echo stayed {'off' if wanted else 'on'}"
            time.sleep(0.02)

    def shown(self):
        """What the terminal has shown so far (echoed typing)."""
        os.set_blocking(self.master, False)
        text = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                return text
            if not chunk:
                return text
            text += chunk


@pytest.fixture
def job_shell(tmp_path, catalog):
    def start(keep_terminal=False):
        master, terminal = pty.openpty()
        command_r, command_w = os.pipe()
        reply_r, reply_w = os.pipe()
        shell = ["/usr/bin/python3", "-ISB", str(JOB_SHELL), str(command_r), str(reply_w)]
        if keep_terminal:
            shell.append("--keep-terminal")
        run_cm = live(tmp_path, catalog, stdin=terminal, launcher=shell, pass_fds=(command_r, reply_w))
        run = run_cm.__enter__()
        opened.append((run_cm, [master, terminal, command_w]))
        os.close(command_r)
        os.close(reply_w)
        return JobShell(run, master, terminal, command_w, os.fdopen(reply_r))

    opened = []
    yield start
    for run_cm, fds in opened:
        run_cm.__exit__(None, None, None)
        for fd in fds:
            os.close(fd)


STOPS = [
    pytest.param(False, ["\x1a"], ["stopped SIGTSTP"], id="ctrl-z"),
    pytest.param(True, ["\x1a"], ["stopped SIGTSTP"], id="ctrl-z-shell-leaves-the-terminal"),
    pytest.param(False, ["\x1a", "bg"], ["stopped SIGTSTP", "stopped SIGTTIN"], id="ctrl-z-bg-then-fg"),
    pytest.param(False, ["signal 22"], ["stopped SIGTTOU"], id="SIGTTOU"),
    pytest.param(False, ["signal 19"], ["stopped SIGSTOP"], id="SIGSTOP"),
]


@pytest.mark.parametrize("keep_terminal, actions, stops", STOPS)
def test_stop_and_continue_at_the_password_prompt_keeps_the_typing_hidden(job_shell, keep_terminal, actions,
                                                                         stops):
    shell = job_shell(keep_terminal)
    os.write(shell.master, f"{TECH_USER}\n".encode())
    shell.run.wait_for_text("    Senha: ")
    shell.wait_for_echo(False)
    os.write(shell.master, b"half-typed")
    time.sleep(0.2)
    for action in actions:
        if action == "bg":
            assert shell.ask("bg") == "ok"  # read from the terminal in the background: SIGTTIN
        elif action.startswith("signal"):
            assert shell.ask(action) == "ok"
        else:
            os.write(shell.master, action.encode())
        assert shell.ask("wait-stop") == stops.pop(0)
        # Stopped: the terminal is as it was before the prompt.
        assert shell.echo()
    assert stops == []
    assert shell.ask("fg") == "ok"
    shell.wait_for_echo(False)
    # Ctrl-U first: what was typed before the stop is gone (Ctrl-Z flushes it already).
    os.write(shell.master, f"\x15{TECH_PASS}\n".encode())
    shell.run.wait_for_text(SIGNED_IN + ALIAS)
    assert shell.echo()
    shown = shell.shown()
    assert TECH_USER.encode() in shown
    assert TECH_PASS.encode() not in shown and b"half-typed" not in shown
    assert shell.ask(f"signal {int(signal.SIGTERM)}") == "ok"
    assert shell.ask("wait-stop") == "exited 143"
    _, out = shell.run.finish()
    assert out == banner() + "    Usuário: " + "    Senha: " + "\n" + SIGNED_IN + ALIAS + "\n"


def test_ctrl_backslash_at_the_password_prompt_ends_the_run_like_ctrl_c(job_shell):
    shell = job_shell(keep_terminal=True)
    os.write(shell.master, f"{TECH_USER}\n".encode())
    shell.run.wait_for_text("    Senha: ")
    shell.wait_for_echo(False)
    os.write(shell.master, b"half-typed")
    time.sleep(0.2)
    os.write(shell.master, b"\x1c")
    assert shell.ask("wait-stop") == f"exited {128 + signal.SIGQUIT}"
    assert shell.echo()
    assert b"half-typed" not in shell.shown()
    _, out = shell.run.finish()
    assert out == banner() + "    Usuário: " + "    Senha: " + "\n"
    assert not DEB_PATH.exists()


def test_sigquit_while_apt_runs_waits_for_it_and_removes_the_package(tmp_path, catalog):
    with live(tmp_path, catalog, steer="apt_sleep=2\n") as run:
        run.type(ANSWERS)
        run.wait_for_text(APT_OUT)
        assert DEB_PATH.is_file()
        os.killpg(run.proc.pid, signal.SIGQUIT)
        status, out = run.finish()
    assert status == 128 + signal.SIGQUIT
    assert out == BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + "\n"
    assert not DEB_PATH.exists()
