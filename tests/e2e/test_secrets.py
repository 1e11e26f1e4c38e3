"""Secrets where nobody looks at first: in the installer's memory while it
waits (no secret may be left in any writable page once the run no longer needs
it, and no other process may read its memory or get a core file of it), and in
the transport's error texts (a proxy's password).

These tests never print a secret: a finding names the secret and the place."""

import os
import re
import subprocess

import pytest

from conftest import TECH_PASS, TECH_USER, TOKEN, TOTP_SECRET
from harness import PAUSE, RETRY, banner, fail, live, login, run_installer
from transcripts import Forms

# A code no table in the program holds by chance.
TOTP_CODE = "607193"
ANSWERS = f"{TECH_USER}\n{TECH_PASS}\n{TOTP_CODE}\nPDV-01\n1\n0\n1\n"


def writable_regions(pid):
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            if "w" not in fields[1]:
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            yield start, end, fields[5] if len(fields) > 5 else "[anonymous]"


def secrets_in_memory(pid, secrets):
    """(secret name, place) for every copy found; never the secret itself."""
    found = []
    fd = os.open(f"/proc/{pid}/mem", os.O_RDONLY)
    try:
        for start, end, name in writable_regions(pid):
            try:
                data = os.pread(fd, end - start, start)
            except OSError:
                continue
            for secret, forms in secrets.items():
                for pattern in forms.patterns:
                    for hit in re.finditer(re.escape(pattern), data):
                        found.append((secret, f"{name} {start:#x}-{end:#x} at offset {hit.start():#x}"))
    finally:
        os.close(fd)
    return found


# The session secret of a request for a code in the desktop client's dialect.
CODE_SESSION = "sessao-2fa-Q9v7Lx3Kp0Zr&<>"


@pytest.mark.skipif(os.environ.get("ZAV_SANITIZED") == "1",
                    reason="the sanitizer's shadow memory is terabytes of address space: no whole-memory read")
@pytest.mark.parametrize("dialect", ["require_totp", "email_check:tfa_check"])
def test_no_secret_left_in_memory_at_the_final_wait(tmp_path, catalog_factory, dialect):
    catalog = catalog_factory(accounts=[f"{TECH_USER}:{TECH_PASS}:{TOTP_SECRET}"], totp_code=TOTP_CODE,
                              second_factor=dialect, code_secret=CODE_SESSION)
    with live(tmp_path, catalog) as run:
        run.type(ANSWERS)
        run.wait_for_text(PAUSE)
        # Every request is done: the device record holds the access password.
        secrets = {"technician's password": Forms(TECH_PASS), "second-factor code": Forms(TOTP_CODE),
                   "token": Forms(TOKEN), "access password": Forms(catalog.devices()[-1]["rd_pass"])}
        if dialect != "require_totp":
            secrets["session secret"] = Forms(CODE_SESSION)
        found = secrets_in_memory(run.proc.pid, secrets)
        run.type("\n")
        status, _ = run.finish()
    assert secrets["access password"].length == 16
    assert status == 0
    assert not found, "secrets left in memory: " + "; ".join(f"{name} in {place}" for name, place in found)


def test_no_other_process_can_read_its_memory(tmp_path, catalog):
    # Installer and reader both run without CAP_SYS_PTRACE, so only the
    # installer's own "dumpable" setting decides whether the reader may open
    # its memory (the same setting decides whether a core file is written).
    drop = ["/usr/bin/setpriv", "--bounding-set", "-sys_ptrace", "--inh-caps", "-sys_ptrace"]
    with live(tmp_path, catalog, launcher=drop) as run:
        run.wait_for_text("    Usuário: ")
        reader = subprocess.run([*drop, "/usr/bin/python3", "-c", f"open('/proc/{run.proc.pid}/mem', 'rb')"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        assert run.proc.poll() is None
    assert reader.returncode != 0
    assert b"PermissionError" in reader.stderr


@pytest.mark.parametrize("proxy, shown", [
    pytest.param("ftp://user:s3cret@127.0.0.1:3128", "Unsupported proxy scheme for 'ftp://user:***@127.0.0.1:3128'",
                 id="scheme"),
    pytest.param("http://user:s3cret@[bad:3128", "Unsupported proxy syntax in 'http://user:***@[bad:3128'",
                 id="syntax"),
])
def test_a_proxy_password_is_never_shown(tmp_path, catalog, proxy, shown):
    run = run_installer(tmp_path, f"{TECH_USER}\n{TECH_PASS}\nN\n", ca=catalog.ca_path,
                        env_extra={"HTTPS_PROXY": proxy})
    assert run.returncode == 0
    assert run.out == banner() + login() + fail("Credenciais inválidas: " + shown) + RETRY
    assert b"s3cret" not in run.raw
