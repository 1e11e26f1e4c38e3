"""A stand-in for the deployment's rendezvous server, as far as the installer
and the client replicas deal with it: the client's registrations over UDP on
the rendezvous port, and the online query over TCP on the port below it.

    rendezvous_server.py --port 47443 --state DIR --ready-file FILE [steering]

It keeps what the open-source server keeps of each ID (its uuid, key, address
and the time of its last registration) and decides the same way:
- RegisterPeer of an ID known with a key, from the address it was known at,
  renews the registration; anything else asks for the key (request_pk) and
  renews nothing.
- RegisterPk of a new ID stores it; of an ID known with another uuid (another
  machine's) it answers UUID_MISMATCH, on which the client takes a new ID.
- An ID is online while its last registration is less than 30 s old.
- The online query: one frame holding RendezvousMessage{online_request}; the
  answer is one frame holding online_response, one bit per peer asked about,
  most significant bit first; then the connection is closed.

Steering (README.md beside this file): --drop-registrations N drops the
first N registrations that arrive (all: every one, as a firewall that blocks
UDP does; until-asked: every one until a query has been answered, so that an
ID comes online only after the installer first asked about it); --taken ID gives an ID to another machine, seen long ago;
--online ID counts an ID online throughout, as if its client kept
registering; --key-exchange sends a key_exchange message before the answer; --cut-short
cuts the answer's frame short; --silent never answers a query; --no-query
does not listen for queries at all.

Records in the state folder, one JSON object per line: registrations.jsonl
({"kind", "id", "answer"}) and queries.jsonl ({"id", "peers", "online"}).
"""

import argparse
import contextlib
import json
import math
import os
import signal
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "packaging" / "standin"))
import rendezvous as wire  # noqa: E402

ONLINE_WINDOW = 30.0
LOOPBACKS = ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1"))


class State:
    def __init__(self, args):
        self.args = args
        self.dropped = 0  # registrations dropped so far
        self.asked = False  # a query has been answered
        self.lock = threading.Lock()
        # id -> {"uuid", "pk", "ip", "last"}
        self.peers = {taken: {"uuid": b"another-machine!", "pk": b"k" * 32, "ip": "192.0.2.7",
                              "last": float("-inf")} for taken in args.taken}
        for always in args.online:
            self.peers[always] = {"uuid": b"registers-always", "pk": b"k" * 32, "ip": "127.0.0.1", "last": math.inf}

    def record(self, name, entry):
        with self.lock, open(os.path.join(self.args.state, name), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def online(self, peer_id):
        peer = self.peers.get(peer_id)
        return peer is not None and (peer["last"] == math.inf or time.monotonic() - peer["last"] < ONLINE_WINDOW)


def answer_registration(state, data, ip):
    """The reply to one datagram, or None."""
    try:
        member, body = wire.union(data)
        found = wire.fields(body)
    except ValueError:
        return None
    now = time.monotonic()
    peer_id = wire.first(found, 1, b"").decode(errors="replace")
    if member == wire.REGISTER_PEER and peer_id:
        with state.lock:
            peer = state.peers.get(peer_id)
            request_pk = peer is None or not peer["pk"] or peer["ip"] != ip
            if not request_pk:
                peer["last"] = now
        state.record("registrations.jsonl", {"kind": "register_peer", "id": peer_id, "answer":
                                             "request_pk" if request_pk else "renewed"})
        return wire.message(wire.REGISTER_PEER_RESPONSE, wire.field_varint(2, int(request_pk)))
    if member == wire.REGISTER_PK:
        uuid, pk = wire.first(found, 2, b""), wire.first(found, 3, b"")
        if not uuid or not pk:
            return None
        with state.lock:
            peer = state.peers.get(peer_id)
            mismatch = len(peer_id) < 6 or (peer is not None and peer["uuid"] != uuid)
            if not mismatch:
                state.peers[peer_id] = {"uuid": uuid, "pk": pk, "ip": ip, "last": now}
        result = wire.UUID_MISMATCH if mismatch else wire.RESULT_OK
        state.record("registrations.jsonl", {"kind": "register_pk", "id": peer_id,
                                             "answer": "uuid_mismatch" if mismatch else "ok"})
        return wire.message(wire.REGISTER_PK_RESPONSE, wire.field_varint(1, result))
    return None


def serve_udp(state, sock):
    while True:
        data, address = sock.recvfrom(65536)
        drop = state.args.drop_registrations
        if (not state.asked) if drop == "until-asked" else state.dropped < drop:
            state.dropped += 1
            state.record("registrations.jsonl", {"kind": "dropped", "id": None, "answer": None})
            continue
        reply = answer_registration(state, data, address[0])
        if reply is not None:
            sock.sendto(reply, address)


def answer_query(state, conn):
    with conn:
        conn.settimeout(10)
        try:
            payload = wire.read_frame(conn)
            member, body = wire.union(payload or b"")
        except (OSError, ValueError):
            return
        if member != wire.ONLINE_REQUEST:
            return
        found = wire.fields(body)
        asked = wire.first(found, 1, b"").decode(errors="replace")
        peers = [value.decode(errors="replace") for number, value in found if number == 2]
        with state.lock:
            online = [state.online(p) for p in peers]
        state.record("queries.jsonl", {"id": asked, "peers": peers, "online": online})
        state.asked = True
        if state.args.silent:
            # Holds the connection without a word until the client gives up.
            while conn.recv(4096):
                pass
            return
        states = bytearray((len(peers) + 7) // 8)
        for index, is_online in enumerate(online):
            if is_online:
                states[index // 8] |= 0x80 >> (index % 8)
        out = b""
        if state.args.key_exchange:
            out += wire.frame(wire.message(wire.KEY_EXCHANGE, wire.field_bytes(1, os.urandom(32))))
        answer = wire.frame(wire.message(wire.ONLINE_RESPONSE, wire.field_bytes(1, bytes(states))))
        if state.args.cut_short:
            answer = answer[:-1]
        # A client that left early is no fault of the server's.
        with contextlib.suppress(OSError):
            conn.sendall(out + answer)


def serve_tcp(state, sock):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=answer_query, args=(state, conn), daemon=True).start()


def bound(kind, port):
    """Sockets of kind on every loopback address this host has, at port."""
    sockets = []
    for family, address in LOOPBACKS:
        try:
            sock = socket.socket(family, kind)
        except OSError:
            continue
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            sock.bind((address, port))
        except OSError as exc:
            sock.close()
            if family == socket.AF_INET6 and exc.errno in (97, 99):  # no IPv6 loopback here
                continue
            raise
        if kind == socket.SOCK_STREAM:
            sock.listen(16)
        sockets.append(sock)
    return sockets


def drop_count(text):
    if text == "all":
        return math.inf
    if text == "until-asked":
        return text
    count = int(text)
    if count < 0:
        raise ValueError(text)
    return count


def parse_args(argv):
    p = argparse.ArgumentParser(description="Stand-in rendezvous server.")
    p.add_argument("--port", type=int, required=True, help="the rendezvous port; queries on the port below")
    p.add_argument("--state", required=True, help="folder for the records")
    p.add_argument("--ready-file", help="written once listening")
    p.add_argument("--drop-registrations", type=drop_count, default=0,
                   help="drop the first N registrations that arrive (all: every one; until-asked: "
                        "every one until a query has been answered)")
    p.add_argument("--taken", action="append", default=[], help="an ID that belongs to another machine")
    p.add_argument("--online", action="append", default=[], help="an ID online throughout")
    p.add_argument("--key-exchange", action="store_true", help="a key_exchange message before each answer")
    p.add_argument("--cut-short", action="store_true", help="answers cut short by one byte")
    p.add_argument("--silent", action="store_true", help="never answer a query")
    p.add_argument("--no-query", action="store_true", help="do not listen for queries")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    state = State(args)
    try:
        workers = [(serve_udp, sock) for sock in bound(socket.SOCK_DGRAM, args.port)]
        if not args.no_query:
            workers += [(serve_tcp, sock) for sock in bound(socket.SOCK_STREAM, args.port - 1)]
    except OSError as exc:
        print("rendezvous_server: cannot listen on port %d or %d: %s" % (args.port, args.port - 1, exc),
              file=sys.stderr)
        return 3
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    for target, sock in workers:
        threading.Thread(target=target, args=(state, sock), daemon=True).start()
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write("ready\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print("rendezvous server: registrations on UDP %d, queries on TCP %d%s"
          % (args.port, args.port - 1, " (not listening)" if args.no_query else ""), flush=True)
    signal.pause()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
