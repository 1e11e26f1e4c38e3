"""Starts the stand-in rendezvous server for the tests and reads its records.

    server = start_rendezvous(tmp_path / "rendezvous", taken=["123456789"])
    try:
        ... run the installer built for localhost:47443 ...
        assert server.queries()[0]["id"] == "123456789"
    finally:
        server.stop()

The installer's test build names localhost:PORT (ZAV_TEST_PORT, 47443 by
default) as its server: registrations go to UDP PORT, queries to TCP PORT - 1.
"""

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from server_process import start_server, stop_server  # noqa: E402

SERVER = Path(__file__).resolve().parent / "rendezvous_server.py"
PYTHON = "/usr/bin/python3"
DEFAULT_PORT = int(os.environ.get("ZAV_TEST_PORT", "47443"))


class RendezvousServer:
    def __init__(self, proc, state_dir, log_path):
        self.proc = proc
        self.state_dir = state_dir
        self.log_path = log_path

    def _jsonl(self, name):
        try:
            data = (self.state_dir / name).read_text()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in data.splitlines() if line.endswith("}")]

    def queries(self):
        """Every online query answered, in order: {"id", "peers", "online"}."""
        return self._jsonl("queries.jsonl")

    def registrations(self):
        """Every registration message: {"kind", "id", "answer"}."""
        return self._jsonl("registrations.jsonl")

    def stop(self):
        stop_server(self.proc)


def start_rendezvous(state_dir, *, port=DEFAULT_PORT, drop_registrations=0, taken=(), online=(),
                     key_exchange=False, cut_short=False, silent=False, no_query=False, timeout=10.0):
    """Starts the server and waits until it listens. drop_registrations: how
    many registrations to drop first ("all": every one; "until-asked": every
    one until a query has been answered). The rest steer as
    rendezvous_server.py's options of the same names."""
    state_dir = Path(state_dir)
    state_dir.mkdir(parents=True, exist_ok=True)
    ready = state_dir / "ready"
    log_path = state_dir / "server.log"
    cmd = [PYTHON, str(SERVER), "--port", str(port), "--state", str(state_dir), "--ready-file", str(ready)]
    if drop_registrations:
        cmd += ["--drop-registrations", str(drop_registrations)]
    for peer_id in taken:
        cmd += ["--taken", peer_id]
    for peer_id in online:
        cmd += ["--online", peer_id]
    for flag, wanted in (("--key-exchange", key_exchange), ("--cut-short", cut_short), ("--silent", silent),
                         ("--no-query", no_query)):
        if wanted:
            cmd.append(flag)
    proc = start_server(cmd, ready, log_path, "rendezvous server", timeout)
    return RendezvousServer(proc, state_dir, log_path)
