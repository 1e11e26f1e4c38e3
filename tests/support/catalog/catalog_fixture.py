"""Starts the test catalog server for pytest and reads what it recorded.

    from catalog_fixture import start_catalog, ensure_certs

    server = start_catalog(tmp_path / "catalog", accounts=["ana:s3nha"])
    try:
        ... run the installer against https://localhost:47443 ...
        assert server.requests()[0]["path"] == "/api/login"
    finally:
        server.stop()

or `with running_catalog(...) as server:`. The installer's default test build
talks to localhost:47443, so that is the default port; pass port=0 for a free one.
"""

import base64
import contextlib
import json
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from server_process import start_server, stop_server  # noqa: E402
SERVER = HERE / "catalog_server.py"
MAKE_CERTS = HERE / "make_certs.sh"
PYTHON = "/usr/bin/python3"
# The port the installer under test was built for (ZAV_SERVER_HOST).
DEFAULT_PORT = int(os.environ.get("ZAV_TEST_PORT", "47443"))
DEFAULT_CERT_DIR = Path(os.environ.get("CATALOG_CERT_DIR", "/tmp/trovandel-test-certs"))
CERT_NAMES = ("server", "expired", "wronghost", "selfsigned")


def ensure_certs(cert_dir=DEFAULT_CERT_DIR):
    """Makes the test CA and certificates once; returns their directory."""
    subprocess.run([str(MAKE_CERTS), str(cert_dir)], check=True)
    return Path(cert_dir)


def _as_file(path, name, value):
    """A Path is used as is; a str or bytes is written raw; anything else as JSON."""
    if value is None or isinstance(value, Path):
        return value
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif not isinstance(value, bytes):
        value = json.dumps(value, ensure_ascii=False).encode("utf-8")
    target = path / name
    target.write_bytes(value)
    return target


class CatalogServer:
    """A running server: its port, state directory and CA file."""

    def __init__(self, proc, port, state_dir, ca_path, log_path):
        self.proc = proc
        self.port = port
        self.state_dir = state_dir
        self.ca_path = ca_path
        self.log_path = log_path

    @property
    def url(self):
        return "https://localhost:%d" % self.port

    def _jsonl(self, name):
        try:
            data = (self.state_dir / name).read_bytes()
        except FileNotFoundError:
            return []
        # A line still being written has no newline yet.
        lines = data.split(b"\n")[:-1]
        return [json.loads(line) for line in lines]

    def requests(self):
        """Every request so far, in order, as recorded (see README)."""
        return self._jsonl("requests.jsonl")

    def request_bodies(self):
        return [base64.b64decode(r["body_b64"]) for r in self.requests()]

    def devices(self):
        """The device records received, as parsed objects."""
        return self._jsonl("devices.jsonl")

    def address_book(self):
        """The address-book text last stored by POST /api/ab, or None."""
        try:
            return (self.state_dir / "ab.json").read_text(encoding="utf-8")
        except FileNotFoundError:
            return None

    def _count(self, name):
        return int((self.state_dir / name).read_text().strip() or 0)

    def connections(self):
        """TCP connections accepted so far."""
        return self._count("connections")

    def tls_failures(self):
        """Connections whose TLS handshake failed."""
        return self._count("tls_failures")

    def log(self):
        return self.log_path.read_text(errors="replace")

    def wait_for_requests(self, n, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.requests()) < n:
            if time.monotonic() > deadline:
                raise TimeoutError("catalog server got %d of %d requests" % (len(self.requests()), n))
            time.sleep(0.02)
        return self.requests()

    def stop(self):
        stop_server(self.proc)


def start_catalog(state_dir, *, port=DEFAULT_PORT, cert="server", accounts=(),
                  totp_code=None, fixed_token=None, groups=None, ab=None, script=None,
                  strict_ab=False, second_factor=None, code_secret=None, extra_args=(), cert_dir=None, timeout=10.0):
    """Starts the server and waits until it listens.

    accounts: "user:password[:totpsecret]" texts. groups, ab (a full reply body
    of GET /api/ab) and script: a Path to use as is, a str/bytes written raw, or
    a Python value written as JSON. strict_ab: the address book is kept as the
    servers in use keep it (--strict-ab). second_factor: how accounts with a
    secret are asked for their code (--second-factor); code_secret: the session
    secret of every such request (--code-secret). cert: one of CERT_NAMES. Raises
    RuntimeError when the server does not come up, e.g. because the port is taken.
    """
    if cert not in CERT_NAMES:
        raise ValueError("cert must be one of %s" % (CERT_NAMES,))
    cert_dir = ensure_certs(cert_dir or DEFAULT_CERT_DIR)
    state_dir = Path(state_dir)
    state_dir.mkdir(parents=True, exist_ok=True)
    inputs = state_dir / "inputs"
    inputs.mkdir(exist_ok=True)
    ready = state_dir / "ready"
    log_path = state_dir / "server.log"

    cmd = [PYTHON, str(SERVER), "--cert", str(cert_dir / (cert + ".crt")),
           "--key", str(cert_dir / (cert + ".key")), "--port", str(port),
           "--state", str(state_dir), "--ready-file", str(ready)]
    for account in accounts:
        cmd.append("--account=" + account)
    if totp_code is not None:
        cmd += ["--totp-code", totp_code]
    if fixed_token is not None:
        cmd.append("--fixed-token=" + fixed_token)
    for option, name, value in (("--groups", "groups.json", groups),
                                ("--ab-file", "ab_reply.json", ab),
                                ("--script", "script.json", script)):
        path = _as_file(inputs, name, value)
        if path is not None:
            cmd += [option, str(path)]
    if strict_ab:
        cmd.append("--strict-ab")
    if second_factor is not None:
        cmd.append("--second-factor=" + second_factor)
    if code_secret is not None:
        cmd.append("--code-secret=" + code_secret)
    cmd += list(extra_args)

    proc = start_server(cmd, ready, log_path, "catalog server", timeout)
    actual_port = int(ready.read_text().strip())
    return CatalogServer(proc, actual_port, state_dir, cert_dir / "ca.crt", log_path)


@contextlib.contextmanager
def running_catalog(state_dir, **options):
    server = start_catalog(state_dir, **options)
    try:
        yield server
    finally:
        server.stop()
