"""The test catalog server for timing runs. Same arguments as catalog_server.py
and the same behaviour, with two additions:

- Each connection gets TCP_NODELAY, as production HTTPS servers set it.
  Without it the server's TLS session tickets and its first reply are two
  small writes, Nagle holds the second until the installer's delayed ACK
  (40 ms on Linux), and every run would carry that stall of the test server.
- When a connection ends, the CPU time its thread used (TLS handshake,
  requests, replies) is appended to STATE/conn_cpu as "connection-number
  nanoseconds": the time the installer spent waiting on this Python server's
  own work, which a run's wall time includes."""

import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support" / "catalog"))

import catalog_server  # noqa: E402

_serve_connection = catalog_server.serve_connection


def timed_serve_connection(state, ctx, raw, number, *more, **named):
    start = time.thread_time_ns()
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        _serve_connection(state, ctx, raw, number, *more, **named)
    finally:
        used = time.thread_time_ns() - start
        with state.lock, open(state.path("conn_cpu"), "a") as f:
            f.write("%d %d\n" % (number, used))


catalog_server.serve_connection = timed_serve_connection

if __name__ == "__main__":
    sys.exit(catalog_server.main(sys.argv[1:]))
