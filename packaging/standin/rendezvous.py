"""The client's side of the rendezvous protocol, as the replicas of the client
speak it: registration over UDP with the server named by the client's
"custom-rendezvous-server" option, and the protobuf and framing both sides
share. The stand-in rendezvous server of the tests imports this file too.

Registration, as the real client 1.2.3 does it: RegisterPeer{id, serial}; when
the server asks for the key (request_pk), RegisterPk{id, uuid, pk, old_id}.
An answer UUID_MISMATCH means the ID belongs to another machine: the client
takes a new random ID of 10 digits and registers that at once. The client
registers after each start of its service, at each change of the server, and
every 12 seconds.

Run as a program (the package's service): rendezvous.py service STATE_DIR
registers the ID in STATE_DIR/id with the server in STATE_DIR/service-options,
then every 12 s and whenever that option changes, until stopped.
"""

import os
import random
import socket
import sys
import time

DEFAULT_PORT = 21116
REGISTER_INTERVAL = 12.0
UDP_WAIT = 0.5

# RendezvousMessage's union members.
REGISTER_PEER = 6
REGISTER_PEER_RESPONSE = 7
REGISTER_PK = 15
REGISTER_PK_RESPONSE = 16
ONLINE_REQUEST = 23
ONLINE_RESPONSE = 24
KEY_EXCHANGE = 25
# RegisterPkResponse.Result
RESULT_OK = 0
UUID_MISMATCH = 2


# --- protobuf, the few shapes the protocol needs ------------------------------

def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field_bytes(number, data):
    if isinstance(data, str):
        data = data.encode()
    return varint(number << 3 | 2) + varint(len(data)) + data


def field_varint(number, value):
    return varint(number << 3) + varint(value) if value else b""


def fields(data):
    """[(number, value)] of a message: ints for varints, bytes for the rest.
    Raises ValueError on malformed data."""
    out, pos = [], 0

    def read_varint():
        nonlocal pos
        value = shift = 0
        while True:
            if pos >= len(data) or shift > 63:
                raise ValueError("truncated varint")
            byte = data[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    while pos < len(data):
        key = read_varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            out.append((number, read_varint()))
        elif wire == 2:
            length = read_varint()
            if pos + length > len(data):
                raise ValueError("truncated field")
            out.append((number, bytes(data[pos:pos + length])))
            pos += length
        elif wire in (1, 5):
            size = 8 if wire == 1 else 4
            if pos + size > len(data):
                raise ValueError("truncated field")
            out.append((number, bytes(data[pos:pos + size])))
            pos += size
        else:
            raise ValueError("wire type %d" % wire)
    return out


def message(member, body):
    """A RendezvousMessage holding one union member."""
    return field_bytes(member, body)


def union(data):
    """(member, body) of a RendezvousMessage; raises ValueError."""
    found = fields(data)
    if len(found) != 1 or not isinstance(found[0][1], bytes):
        raise ValueError("not one union member")
    return found[0]


def first(found, number, default):
    values = [value for n, value in found if n == number]
    return values[-1] if values else default


# --- TCP framing: a 1-4 byte little-endian header, (length << 2) | (size - 1)

def frame(payload):
    length = len(payload)
    size = 1 if length <= 0x3F else 2 if length <= 0x3FFF else 3 if length <= 0x3FFFFF else 4
    return ((length << 2) | (size - 1)).to_bytes(size, "little") + payload


def read_frame(sock, limit=65536):
    """One frame's payload from a stream socket; None at the end of the stream."""
    head = sock.recv(1)
    if not head:
        return None
    size = (head[0] & 3) + 1
    rest = _recv_exactly(sock, size - 1)
    length = int.from_bytes(head + rest, "little") >> 2
    if length > limit:
        raise ValueError("frame of %d bytes" % length)
    return _recv_exactly(sock, length)


def _recv_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ValueError("stream ended inside a frame")
        data += chunk
    return data


# --- registration -------------------------------------------------------------

def server_address(setting):
    """(host, port) of a custom-rendezvous-server value: host, host:port, [addr]:port."""
    host, port = setting, DEFAULT_PORT
    if setting.startswith("["):
        close = setting.find("]")
        host = setting[1:close]
        if setting[close + 1:close + 2] == ":":
            port = int(setting[close + 2:])
    elif ":" in setting:
        host, _, text = setting.rpartition(":")
        port = int(text)
    return host, port


def new_id():
    return str(random.randint(1_000_000_000, 1_999_999_999))


def _exchange(sock, request, want):
    """Sends one message and waits for the answer of kind want; its body or None."""
    sock.send(request)
    deadline = time.monotonic() + UDP_WAIT
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data = sock.recv(65536)
        except (socket.timeout, ConnectionRefusedError):
            return None
        try:
            member, body = union(data)
        except ValueError:
            continue
        if member == want:
            return body


def register(setting, client_id, uuid, pk, take_id=new_id):
    """Registers client_id with the server of setting. Returns the ID the
    client holds afterwards: a new one when the server said that client_id
    belongs to another machine. Nothing changes when no answer comes."""
    try:
        host, port = server_address(setting)
        family, kind, proto, _, address = socket.getaddrinfo(host, port, 0, socket.SOCK_DGRAM)[0]
    except (OSError, ValueError):
        return client_id
    with socket.socket(family, kind, proto) as sock:
        try:
            sock.connect(address)
            answer = _exchange(sock, message(REGISTER_PEER, field_bytes(1, client_id)), REGISTER_PEER_RESPONSE)
            if answer is None or not first(fields(answer), 2, 0):
                return client_id
            old_id = ""
            for _ in range(2):
                body = field_bytes(1, client_id) + field_bytes(2, uuid) + field_bytes(3, pk)
                if old_id:
                    body += field_bytes(4, old_id)
                answer = _exchange(sock, message(REGISTER_PK, body), REGISTER_PK_RESPONSE)
                if answer is None or first(fields(answer), 1, RESULT_OK) != UUID_MISMATCH:
                    return client_id
                old_id, client_id = client_id, take_id()
        except (OSError, ValueError):
            pass
    return client_id


# --- the package's service ----------------------------------------------------

def _read(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return default


def _option(path, key):
    for line in _read(path).splitlines():
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    return ""


def _identity(state):
    """The service's own uuid and key, made once and kept."""
    path = os.path.join(state, "identity")
    kept = _read(path).split()
    if len(kept) == 2:
        return bytes.fromhex(kept[0]), bytes.fromhex(kept[1])
    uuid, pk = os.urandom(16), os.urandom(32)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write("%s %s\n" % (uuid.hex(), pk.hex()))
    os.replace(path + ".new", path)
    return uuid, pk


def service(state):
    uuid, pk = _identity(state)
    options = os.path.join(state, "service-options")
    id_path = os.path.join(state, "id")
    server, last = None, float("-inf")
    while True:
        current = _option(options, "custom-rendezvous-server")
        if current and (current != server or time.monotonic() - last >= REGISTER_INTERVAL):
            client_id = _read(id_path).strip()
            if client_id:
                taken = register(current, client_id, uuid, pk)
                if taken != client_id:
                    with open(id_path + ".new", "w", encoding="utf-8") as f:
                        f.write(taken + "\n")
                    os.replace(id_path + ".new", id_path)
            last = time.monotonic()
        server = current
        time.sleep(0.5)


if __name__ == "__main__":
    if sys.argv[1:2] == ["service"] and len(sys.argv) == 3:
        service(sys.argv[2])
    sys.stderr.write("usage: rendezvous.py service STATE_DIR\n")
    sys.exit(2)
