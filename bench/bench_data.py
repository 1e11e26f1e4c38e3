"""Inputs for the benchmarks: a Debian package of the real client's size and
address-book replies of a given number of peers. Both are deterministic (fixed
seeds), so a rebuild is only needed when they are missing."""

import io
import json
import os
import random
import tarfile
from pathlib import Path

# The size of the real client's package (rustdesk 1.2.3, amd64).
CLIENT_PACKAGE_SIZE = 18_726_924


def _ar_member(name, data):
    head = b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (name.encode(), b"0", b"0", b"0", b"100644", len(data))
    return head + data + (b"\n" if len(data) % 2 else b"")


def _tar(files):
    """An uncompressed GNU tar (fixed times and owner) of (name, bytes or None for a directory, mode)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data, mode in files:
            info = tarfile.TarInfo(name)
            info.size = len(data) if data is not None else 0
            info.mode = mode
            info.mtime = 1_700_000_000
            info.uname = info.gname = "root"
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def make_package(path, size=CLIENT_PACKAGE_SIZE):
    """A valid .deb (name rustdesk, amd64) of exactly `size` bytes, mostly one
    file of random bytes, which no compression would shrink, like a real package.
    Zero bytes after the data tar's end-of-archive blocks bring it to the size."""
    path = Path(path)
    if path.exists() and path.stat().st_size == size:
        return path
    control = (b"Package: rustdesk\nVersion: 1.2.3+bench\nArchitecture: amd64\n"
               b"Maintainer: Trovandel benchmarks <bench@localhost>\n"
               b"Description: size-only stand-in of the client package for benchmarks\n")
    control_tar = _tar([("./", None, 0o755), ("./control", control, 0o644)])
    fixed = 8 + len(_ar_member("debian-binary", b"2.0\n")) + len(_ar_member("control.tar", control_tar)) + 60
    payload_size = size - fixed - 64 * 1024
    payload = random.Random(20240101).randbytes(payload_size)
    data_tar = _tar([("./", None, 0o755), ("./usr/", None, 0o755), ("./usr/share/", None, 0o755),
                     ("./usr/share/rustdesk-bench/", None, 0o755),
                     ("./usr/share/rustdesk-bench/payload", payload, 0o644)])
    room = size - fixed
    if room < len(data_tar) or room % 2:
        raise ValueError("package size %d cannot be reached" % size)
    data_tar += b"\0" * (room - len(data_tar))
    blob = (b"!<arch>\n" + _ar_member("debian-binary", b"2.0\n")
            + _ar_member("control.tar", control_tar) + _ar_member("data.tar", data_tar))
    assert len(blob) == size, (len(blob), size)
    tmp = path.with_suffix(".tmp")
    tmp.write_bytes(blob)
    os.replace(tmp, path)
    return path


# Peer shapes after the shared address-book fixtures: what the desktop client
# uploads (with "hash"), a server's entry with its own members, an older
# client's bare entry and one carrying members the installer does not know.
PLATFORMS = ("Windows", "Linux", "Mac OS", "Android")
TAGS = ("Office", "Linux", "VIP", "PDV", "Loja")


def _peer(n):
    shape = n % 4
    pid = str(100_000_000 + n * 7919 % 899_999_999)
    host = "pc-%05d" % (n % 100_000)
    tags = [TAGS[(n + k) % len(TAGS)] for k in range(n % 3)]
    if shape == 0:
        return {"id": pid, "hash": "UNhY4JhezH9gQYqvDMWrWH9CwlcKiECVqejMrND2VFw=",
                "username": "usuario.%d" % (n % 977), "hostname": host, "platform": PLATFORMS[n % 4],
                "alias": "Loja %d Caixa %d — Centro" % (n % 300, n % 7), "tags": tags}
    if shape == 1:
        return {"row_id": n + 1, "id": pid, "username": "root", "password": "", "hostname": host,
                "alias": "Servidor %d - Matriz São Paulo (SP)" % n, "platform": "Linux", "tags": tags, "hash": "",
                "user_id": 1 + n % 40, "forceAlwaysRelay": False, "rdpPort": "", "rdpUsername": "",
                "online": False, "loginName": "", "sameServer": False, "collection_id": 0,
                "created_at": "2024-10-01 09:00:00", "updated_at": "2024-10-02 10:00:00"}
    if shape == 2:
        return {"id": pid, "alias": "Lab %d" % (n % 50), "tags": tags[:1]}
    return {"id": pid, "hash": "9tbwrR2ElHq5mdiOuzmbY0XI9kDQ8s6W1kJrtkuSs4c=", "password": "",
            "username": "tecnico", "hostname": host, "platform": "Linux",
            "alias": "PDV-%d & Caixa" % (n % 99), "tags": tags,
            "rd_server": "suporte.example.com", "rd_relay": "suporte.example.com",
            "rd_key": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
            "note": "kept <by> other tools and scripts", "x_vendor_field": {"a": n % 5, "b": [1, 2]}}


def make_book(path, peers):
    """A GET /api/ab reply of `peers` entries, written compactly like the
    servers the fixtures came from; returns its path."""
    path = Path(path)
    if path.exists():
        return path
    book = {"tags": list(TAGS), "peers": [_peer(n) for n in range(peers)],
            "tag_colors": json.dumps({t: 4288585374 + k for k, t in enumerate(TAGS)}, separators=(",", ":"))}
    data = json.dumps(book, separators=(",", ":"), ensure_ascii=False)
    body = json.dumps({"data": data}, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    tmp = path.with_suffix(".tmp")
    tmp.write_bytes(body)
    os.replace(tmp, path)
    return path
