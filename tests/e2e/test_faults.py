"""Faults at every phase of a run: SIGINT and SIGTERM at each prompt and wait,
a full /tmp, a link planted at the package path; and no secret in anything a
run prints or leaves behind."""

import contextlib
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import termios
import time
from pathlib import Path

import pytest

from conftest import TECH_PASS, TECH_USER, TOKEN
from harness import (ALIAS, APT_OUT, DEB_PATH, INSTALLER, INVALID, PAUSE, ROLE_MENU, SIGNED_IN, WAIT, banner,
                     children_of, fail, group_menu, installer_env, live, login, report, run_installer, step, step1_ok,
                     step2_ok, step3_ok, step4_ok, step5_head)
from transcripts import Forms

SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
TOP_MENU = group_menu(["Lojas", "Matriz"])
BEFORE_STEPS = banner() + login() + SIGNED_IN + ALIAS + TOP_MENU + ROLE_MENU
ANSWERS = SIGN_IN + "PDV-01\n0\n0\n"
STEPS_1_TO_4 = step1_ok() + step2_ok() + step3_ok() + step4_ok()


SIGNALS = [pytest.param(signal.SIGINT, id="SIGINT"), pytest.param(signal.SIGTERM, id="SIGTERM")]


@pytest.mark.parametrize("signo", SIGNALS)
def test_signal_at_the_password_prompt_turns_echo_back_on(tmp_path, catalog, signo):
    master, terminal = pty.openpty()
    try:
        with live(tmp_path, catalog, stdin=terminal) as run:
            os.write(master, f"{TECH_USER}\n".encode())
            run.wait_for_text("    Senha: ")
            run.wait_for(lambda _: not termios.tcgetattr(terminal)[3] & termios.ECHO)
            os.write(master, b"half-typed")
            time.sleep(0.2)
            run.proc.send_signal(signo)
            status, out = run.finish()
        assert status == 128 + signo
        assert out == banner() + "    Usuário: " + "    Senha: " + "\n"
        assert termios.tcgetattr(terminal)[3] & termios.ECHO
        # What the terminal showed: the user name, not the hidden typing.
        os.set_blocking(master, False)
        shown = os.read(master, 4096)
        assert TECH_USER.encode() in shown and b"half-typed" not in shown
    finally:
        os.close(master)
        os.close(terminal)
    assert not DEB_PATH.exists()


@pytest.mark.parametrize("answers, shown, signo", [
    pytest.param(SIGN_IN + "PDV-01\n", TOP_MENU, signal.SIGINT, id="group-menu-SIGINT"),
    pytest.param(SIGN_IN + "PDV-01\n1\n", TOP_MENU + group_menu(["Loja Centro", "Loja Norte"], "Lojas", True),
                 signal.SIGTERM, id="group-submenu-SIGTERM"),
    pytest.param(SIGN_IN + "PDV-01\n0\n", TOP_MENU + ROLE_MENU, signal.SIGTERM, id="role-menu-SIGTERM"),
    pytest.param(SIGN_IN + "PDV-01\n0\n9\n", TOP_MENU + ROLE_MENU + INVALID + ROLE_MENU, signal.SIGINT,
                 id="role-menu-again-SIGINT"),
])
def test_signal_in_the_menus_installs_nothing(tmp_path, catalog, answers, shown, signo):
    with live(tmp_path, catalog) as run:
        run.type(answers)
        run.wait_for_text(shown)
        run.proc.send_signal(signo)
        status, out = run.finish()
        assert run.calls() == []
    assert status == 128 + signo
    assert out == banner() + login() + SIGNED_IN + ALIAS + shown + "\n"
    assert not DEB_PATH.exists()


@pytest.mark.parametrize("whole_group", [
    pytest.param(False, id="installer-alone"),
    pytest.param(True, id="process-group-like-ctrl-c"),
])
def test_sigint_while_apt_runs_waits_for_it_and_removes_the_package(tmp_path, catalog, whole_group):
    with live(tmp_path, catalog, steer="apt_sleep=3\n") as run:
        run.type(ANSWERS)
        run.wait_for_text(APT_OUT)
        assert DEB_PATH.is_file()
        (apt,) = children_of(run.proc.pid)
        if whole_group:
            os.killpg(run.proc.pid, signal.SIGINT)
        else:
            run.proc.send_signal(signal.SIGINT)
        status, out = run.finish()
    assert status == 128 + signal.SIGINT
    assert out == BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + "\n"
    # apt was waited for (reaped by the installer, not left running), then the file went.
    with pytest.raises(ProcessLookupError):
        os.kill(apt, 0)
    assert not DEB_PATH.exists()


@pytest.mark.parametrize("steer, shown, signo", [
    pytest.param("is_active_answers=inactive\n", BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + WAIT,
                 signal.SIGTERM, id="service-wait-SIGTERM"),
    pytest.param("get_id_answers=0\n", BEFORE_STEPS + STEPS_1_TO_4 + step5_head() + "  → Obtendo ID RustDesk",
                 signal.SIGINT, id="id-wait-SIGINT"),
])
def test_signal_during_a_wait_removes_the_package(tmp_path, catalog, steer, shown, signo):
    with live(tmp_path, catalog, steer=steer) as run:
        run.type(ANSWERS)
        run.wait_for(lambda out: out.startswith(shown + "."))
        assert DEB_PATH.is_file()
        run.proc.send_signal(signo)
        status, out = run.finish()
    assert status == 128 + signo
    assert re.fullmatch(re.escape(shown) + r"\.+\n", out), out
    assert not DEB_PATH.exists()
    assert catalog.devices() == []


def test_sigint_at_the_final_wait(tmp_path, catalog):
    with live(tmp_path, catalog) as run:
        run.type(ANSWERS)
        run.wait_for_text(PAUSE)
        assert DEB_PATH.is_file()
        run.proc.send_signal(signal.SIGINT)
        status, out = run.finish()
    assert status == 128 + signal.SIGINT
    assert out.startswith(BEFORE_STEPS + STEPS_1_TO_4) and out.endswith(PAUSE + "\n")
    assert not DEB_PATH.exists()
    assert len(catalog.devices()) == 1


@pytest.mark.skipif(os.environ.get("ZAV_SANITIZED") == "1",
                    reason="the sanitized installer is a wrapper around a build that the private /tmp may hide")
def test_full_tmp_reports_the_write_failure_and_leaves_nothing(tmp_path, catalog):
    # A private /tmp of one page, already full, in a mount namespace of its
    # own: nothing outside this run sees it. What the run needs from the real
    # /tmp (stand-in records, the test CA) is put elsewhere.
    with tempfile.TemporaryDirectory(dir="/var/tmp") as outside:
        outside = Path(outside)
        ca = outside / "ca.crt"
        ca.write_bytes(Path(catalog.ca_path).read_bytes())
        (outside / "standin").mkdir()
        listing = outside / "tmp-after-run"
        # The clone (and so the build) may itself live under /tmp, which the
        # private mount hides: run a copy kept outside it.
        installer = outside / "Trovandel_Linux"
        shutil.copy2(INSTALLER, installer)
        # Full paths: PATH holds only the stand-ins.
        script = ('/usr/bin/mount -t tmpfs -o size=4k,mode=1777 tmpfs /tmp || exit 99\n'
                  '/usr/bin/head -c 4096 /dev/zero > /tmp/filler || exit 99\n'
                  '"$1"; status=$?\n/usr/bin/ls -A /tmp > "$2"\nexit $status\n')
        proc = subprocess.run(["/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                               str(installer), str(listing)],
                              input=(ANSWERS + "\n").encode(), stdout=subprocess.PIPE,
                              env=installer_env(outside / "standin", ca), timeout=120)
        assert proc.returncode == 0
        assert proc.stdout.decode() == (
            BEFORE_STEPS + step(1, "Instalando RustDesk")
            + fail(f"Erro ao extrair pacote: write {DEB_PATH}: no space left on device")
            + report([("Instalação do RustDesk", False, "erro ao extrair")]))
        assert listing.read_text().split() == ["filler"]
        assert not (outside / "standin" / "calls.log").exists()


@pytest.mark.parametrize("kind", ["symlink", "dangling-symlink", "hardlink"])
def test_link_planted_at_the_package_path_leaves_its_target_alone(tmp_path, catalog, kind):
    # Beside the package path: a hard link cannot leave its file system.
    victim = Path(tempfile.mkdtemp(dir=DEB_PATH.parent)) / "root-owned"
    if kind == "dangling-symlink":
        DEB_PATH.symlink_to(victim)
    else:
        victim.write_text("do not touch\n")
        victim.chmod(0o600)
        os.chown(victim, 0, 0)
        before = victim.stat()
        if kind == "symlink":
            DEB_PATH.symlink_to(victim)
        else:
            os.link(victim, DEB_PATH)
    run = run_installer(tmp_path, ANSWERS + "\n", ca=catalog.ca_path)
    assert run.returncode == 0 and run.out.endswith(PAUSE)
    assert "path=/tmp/rustdesk_zav.deb type=file mode=0644" in run.file("apt-saw")
    assert not DEB_PATH.exists() and not DEB_PATH.is_symlink()
    if kind == "dangling-symlink":
        assert not victim.exists()
    else:
        after = victim.stat()
        assert victim.read_text() == "do not touch\n"
        assert (after.st_mode, after.st_uid, after.st_mtime_ns, after.st_ino) == \
               (before.st_mode, before.st_uid, before.st_mtime_ns, before.st_ino)


def files_changed_since(roots, start, skip):
    for root in roots:
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if Path(folder, d) not in skip]
            for name in names:
                path = Path(folder, name)
                with contextlib.suppress(OSError):
                    if path not in skip and path.is_file() and path.stat().st_mtime >= start:
                        yield path


# On the machine: the search covers the real /tmp, /var/tmp and /dev/shm, not
# a private copy that ends with the case.
@pytest.mark.on_the_machine
def test_no_secret_in_what_a_run_prints_or_leaves_behind(tmp_path, catalog_factory):
    catalog = catalog_factory(accounts=[f"{TECH_USER}:{TECH_PASS}:JBSWY3DPEHPK3PXP"], totp_code="123456",
                              script={"POST /api/ab": [{"status": 500}]})
    wrong = "errada-&-<senha>"
    answers = (f"{TECH_USER}\n{wrong}\nS\n{TECH_USER}\n{TECH_PASS}\n123456\n"
               "PDV-01\n1\n2\n1\n\n")
    standin_dir = tmp_path / "standin"
    standin_dir.mkdir()
    workdir = tmp_path / "cwd"
    workdir.mkdir()
    start = time.time() - 0.1  # file times tick in jiffies
    proc = subprocess.run([str(INSTALLER)], input=answers.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=installer_env(standin_dir, catalog.ca_path), cwd=workdir, timeout=120)
    assert proc.returncode == 0
    access_password = (standin_dir / "password").read_text()
    # Checked as flags, so that no failure message shows a secret.
    sixteen = len(access_password) == 16
    assert sixteen, "the access password is not 16 characters long"
    # The catalog did get them: the search below looks for the right things.
    delivered = catalog.devices()[-1]["rd_pass"] == access_password
    assert delivered, "the device record does not carry the access password"
    assert catalog.requests()[-1]["headers"].count(["Authorization", f"Bearer {TOKEN}"]) == 1

    secrets = {"catalog password": TECH_PASS, "wrong password": wrong, "token": TOKEN,
               "access password": access_password}
    places = {"standard output": proc.stdout, "standard error": proc.stderr}
    # The stand-ins' records are searched too; the client's own password store
    # and the catalog server's records are where these secrets belong, and
    # other tests' folders hold other catalogs' records of the same secrets.
    session = tmp_path.parent
    skip = {standin_dir / "password", catalog.state_dir}
    skip |= {p for p in session.iterdir() if p != tmp_path} | {p for p in session.parent.iterdir() if p != session}
    for path in files_changed_since(["/tmp", "/var/tmp", "/dev/shm", "/root", workdir], start, skip):
        places[str(path)] = path.read_bytes()
    assert str(standin_dir / "calls.log") in places
    for place, data in places.items():
        for name, secret in secrets.items():
            for form in Forms(secret).patterns:
                leaked = form in data
                assert not leaked, f"{name} found in {place}"
