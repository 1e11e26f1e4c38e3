"""Starting and stopping the tests' own servers (the catalog, the rendezvous
server): each writes a ready file once it listens."""

import contextlib
import signal
import subprocess
import time


def start_server(cmd, ready, log_path, what, timeout=10.0):
    """Runs cmd with its output in log_path and waits until it writes the
    file ready; raises RuntimeError when it ends or takes too long first."""
    with contextlib.suppress(FileNotFoundError):
        ready.unlink()
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + timeout
    while not ready.exists():
        if proc.poll() is not None:
            raise RuntimeError("%s did not start (exit %d): %s"
                               % (what, proc.returncode, log_path.read_text(errors="replace").strip()))
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            raise RuntimeError("%s not ready after %.0f s" % (what, timeout))
        time.sleep(0.02)
    return proc


def stop_server(proc):
    """SIGTERM, then SIGKILL when it has not ended within 5 s."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
