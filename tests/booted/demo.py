"""The demonstration run, started by scripts/demo.sh once the installer is built:
the test catalog with a demonstration account and the stand-in rendezvous
server on this machine's loopback, a disposable Debian booted with
systemd-nspawn, and the real installer running inside it on this terminal. Afterwards it shows what the guest and the catalog
have, and shuts the guest down. Nothing on this machine is installed or
changed besides the cached Debian root.

    /usr/bin/python3 tests/booted/demo.py --installer build-demo/Trovandel_Linux
"""

import argparse
import contextlib
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "support" / "catalog"))
sys.path.insert(0, str(ROOT / "tests" / "support" / "rendezvous"))

import debian_roots  # noqa: E402
import nspawn_guest  # noqa: E402
from catalog_fixture import DEFAULT_PORT, start_catalog  # noqa: E402
from catalog_server import totp_code  # noqa: E402
from rendezvous_fixture import start_rendezvous  # noqa: E402

USER, PASSWORD, SECRET = "demo", "demo123", "JBSWY3DPEHPK3PXP"
GROUPS = [
    {"id": 1, "name": "Lojas", "parent_id": 0},
    {"id": 2, "name": "Matriz", "parent_id": 0},
    {"id": 3, "name": "Loja Centro", "parent_id": 1},
    {"id": 4, "name": "Loja Norte", "parent_id": 1},
]
LOCK = "/tmp/trovandel-e2e.lock"


def say(text=""):
    print(text, flush=True)


def instructions(suite, port):
    return f"""
The real installer now runs in a disposable Debian {suite} (booted with
systemd-nspawn; it shares this machine's network, so it reaches the test
catalog at https://localhost:{port} and the stand-in rendezvous server at
localhost:{port}). Nothing on this machine is installed.

Its report will end with warnings: the record "Acesso remoto" fails with
"sem sessão gráfica". That is the truth about this guest: the client
registered and the server counts it online, but nobody is logged in to a
desktop on it, so a support technician could not see its screen.

Type, when asked:
  Usuário ...................... {USER}
  Senha ........................ {PASSWORD}  (nothing shows while you type)
  Código 2FA (Authenticator) ... the code printed just before that prompt
  APELIDO ...................... any name for the machine, e.g. PDV-01
  Selecione um Grupo ........... a number (0 confirms the group shown)
  Tipo de equipamento .......... a number
At the end the installer waits for ENTER.
"""


def watch_for_code_requests(catalog, stop):
    """Prints the authenticator code each time the catalog is about to ask for
    one. The catalog answers sign-ins after a short delay, so the code shows up
    before the installer's prompt. The terminal is in raw mode meanwhile."""
    seen = 0
    while not stop.is_set():
        requests = catalog.requests()
        for request in requests[seen:]:
            if request["method"] != "POST" or request["path"] != "/api/login":
                continue
            try:
                body = json.loads(request["body"] or "")
            except ValueError:
                continue
            if body.get("username") == USER and body.get("password") == PASSWORD and not body.get("totp_code"):
                sys.stdout.write(f"  [demo] the catalog asks for a second factor; the code now is "
                                 f"{totp_code(SECRET)}\r\n")
                sys.stdout.flush()
        seen = len(requests)
        stop.wait(0.05)


@contextlib.contextmanager
def machine_lock():
    """Installer test runs on this machine share the catalog's port."""
    with open(LOCK, "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            say("Waiting for installer test runs on this machine to finish...")
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def show_outcome(guest, catalog, rendezvous, status):
    say()
    say(f"The installer ended with exit status {status}.")
    say()
    say("In the guest, `systemctl status rustdesk`:")
    done = nspawn_guest.run(guest, ["systemctl", "status", "rustdesk", "--no-pager", "--lines=5"], check=False)
    say("  " + (done.stdout.rstrip() or done.stderr.rstrip()).replace("\n", "\n  "))
    done = nspawn_guest.run(guest, ["rustdesk", "--get-id"], check=False)
    if done.returncode == 0 and done.stdout.strip():
        say(f"  The client reports the ID {done.stdout.strip()}.")
    for query in rendezvous.queries():
        say(f"  The rendezvous server was asked about {query['id']}: "
            + ("online." if query["online"][0] else "not online."))
    say()
    say("The catalog recorded:")
    book = catalog.address_book()
    say("  address book: " + (book if book is not None else "(not written)"))
    devices = catalog.devices()
    for record in devices:
        if "rd_pass" in record:
            record["rd_pass"] = "<hidden>"
        say("  device record: " + json.dumps(record, ensure_ascii=False))
    if not devices:
        say("  no device record")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installer", type=Path, default=ROOT / "build-demo" / "Trovandel_Linux")
    parser.add_argument("--suite", default="bookworm")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("Run as root.")
    if not (sys.stdin.isatty() and sys.stdout.isatty()):
        sys.exit("The demonstration needs a terminal.")
    if not args.installer.is_file():
        sys.exit(f"No installer at {args.installer}")
    missing = debian_roots.tool_missing("debootstrap", "systemd-nspawn", "nsenter", "zstd")
    if missing:
        sys.exit(f"{missing} is missing: run scripts/install-deps.sh demo")

    tarball = debian_roots.ensure_tarball(args.suite, progress=say)
    work = Path(tempfile.mkdtemp(prefix="trovandel-demo."))
    with contextlib.ExitStack() as stack:
        stack.callback(shutil.rmtree, work, ignore_errors=True)
        root = debian_roots.unpack(tarball, work / "root")
        stack.callback(debian_roots.remove_tree, root)
        stack.enter_context(machine_lock())
        catalog = start_catalog(work / "catalog", port=DEFAULT_PORT, accounts=[f"{USER}:{PASSWORD}:{SECRET}"],
                                groups=GROUPS, script={"POST /api/login": [{"delay": 0.4}] * 100})
        stack.callback(catalog.stop)
        rendezvous = start_rendezvous(work / "rendezvous", port=DEFAULT_PORT)
        stack.callback(rendezvous.stop)

        say(f"Booting a disposable Debian {args.suite}...")
        guest = stack.enter_context(nspawn_guest.booted(root, f"trovandel-demo-{os.getpid()}", work / "console.log"))
        stack.callback(say, "Shutting the guest down; nothing of it is kept.")
        nspawn_guest.trust_ca(guest, catalog.ca_path)
        nspawn_guest.put_file(guest, nspawn_guest.GUEST_INSTALLER, args.installer.read_bytes(), "0755")

        say(instructions(args.suite, catalog.port))
        stop = threading.Event()
        watcher = threading.Thread(target=watch_for_code_requests, args=(catalog, stop), daemon=True)
        watcher.start()
        command = nspawn_guest.terminal_command(guest, [nspawn_guest.GUEST_INSTALLER])
        try:
            status = subprocess.run(command, env={"PATH": nspawn_guest.HOST_PATH,
                                                  "TERM": os.environ.get("TERM", "xterm")}).returncode
        finally:
            stop.set()
            watcher.join()
        time.sleep(0.2)
        show_outcome(guest, catalog, rendezvous, status)


if __name__ == "__main__":
    main()
