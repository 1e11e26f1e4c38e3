"""A DNS server for one name, over UDP on a loopback address of its own, so a
chroot's resolv.conf can point at it. A queries for the name get its IPv4
address; other types for it get an empty answer; other names NXDOMAIN.
Every question is recorded as (name, type number)."""

import contextlib
import socket
import struct
import threading

TYPE_A = 1


def _question(packet):
    labels, at = [], 12
    while packet[at]:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    qtype, _qclass = struct.unpack(">HH", packet[at + 1:at + 5])
    return ".".join(labels).lower(), qtype, packet[12:at + 5]


def _answer(packet, name, address):
    ident = packet[:2]
    asked, qtype, question = _question(packet)
    if asked != name:
        return ident + struct.pack(">HHHHH", 0x8183, 1, 0, 0, 0) + question, (asked, qtype)
    records = b""
    if qtype == TYPE_A:
        records = struct.pack(">HHHIH", 0xC00C, TYPE_A, 1, 60, 4) + socket.inet_aton(address)
    count = 1 if records else 0
    return ident + struct.pack(">HHHHH", 0x8180, 1, count, 0, 0) + question + records, (asked, qtype)


@contextlib.contextmanager
def serving(listen, name, address):
    """Answers for name on (listen, 53) until the block ends; yields the list
    of questions received."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((listen, 53))
    sock.settimeout(0.2)
    questions, stop = [], threading.Event()

    def serve():
        while not stop.is_set():
            try:
                packet, peer = sock.recvfrom(4096)
            except socket.timeout:
                continue
            try:
                reply, asked = _answer(packet, name.lower(), address)
            except (IndexError, struct.error):
                continue
            questions.append(asked)
            sock.sendto(reply, peer)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield questions
    finally:
        stop.set()
        thread.join()
        sock.close()
