"""A mount namespace and a network namespace of a test's own, so that cases
can run side by side although the installer writes one fixed package path
(/tmp/rustdesk_zav.deb) and talks to one compiled-in port (localhost:PORT).

    with private_namespaces(keep=[basetemp, checkout]):
        ...  # this thread and everything it starts from here on

Inside, /tmp, /var/tmp and /dev/shm are empty file systems of their own
(tmpfs) and the network has only its own loopback, up. What the case needs
from the machine's /tmp (the pytest folders, a checkout or build made under
/tmp, the test CA) is bound in at the same path. The test's own code sees what
the installer sees: the package path, the catalog's port, the files left
behind. On leaving, the thread goes back to the machine's namespaces (and its
working directory); the private ones end with their last process.

Namespaces belong to a thread, not to a process: only the calling thread
moves, and the processes and threads it starts from then on inherit its
namespaces. Needs root (CAP_SYS_ADMIN). The installer itself is not changed
or wrapped: its process id, exit status and resource figures are its own.
"""

import contextlib
import ctypes
import fcntl
import os
import socket
import struct
from pathlib import Path

CLONE_FS = 0x00000200
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1

# Where the installer, its tools or libcurl could leave a file behind: each
# gets a file system of its own, so the checks after a run look at what this
# run wrote, and nothing of it reaches the machine.
PRIVATE_DIRS = (Path("/tmp"), Path("/var/tmp"), Path("/dev/shm"))

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
_libc.unshare.argtypes = [ctypes.c_int]
_libc.setns.argtypes = [ctypes.c_int, ctypes.c_int]


def _check(result, what):
    if result != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, f"{what}: {os.strerror(errno)}")


def _mount(source, target, fstype, flags, data=None):
    enc = lambda s: None if s is None else os.fsencode(str(s))  # noqa: E731
    _check(_libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)), f"mount {target}")


def _loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, request)[:18])[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def _under_private_dir(path):
    return any(path == d or d in path.parents for d in PRIVATE_DIRS)


def _to_bind(keep):
    """The kept paths that a private folder would hide, outermost only."""
    paths = sorted({Path(os.path.realpath(p)) for p in keep if p is not None and os.path.exists(p)},
                   key=lambda p: len(p.parts))
    chosen = []
    for path in paths:
        if _under_private_dir(path) and not any(c == path or c in path.parents for c in chosen):
            chosen.append(path)
    return chosen


@contextlib.contextmanager
def private_namespaces(keep=()):
    """Moves the calling thread into a new mount and network namespace for the
    length of the block; keep: paths that must stay visible (and writable) at
    the same place."""
    saved = {name: os.open(f"/proc/thread-self/ns/{name}", os.O_RDONLY | os.O_CLOEXEC) for name in ("mnt", "net")}
    cwd = os.open(".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    binds = []
    try:
        _check(_libc.unshare(CLONE_NEWNS | CLONE_NEWNET), "unshare (needs root)")
        try:
            # Nothing mounted here reaches the machine's namespace.
            _mount(None, "/", None, MS_REC | MS_PRIVATE)
            # A bind takes its source from this namespace: opened before the
            # private folders hide it.
            binds = [(path, os.open(path, os.O_PATH | os.O_CLOEXEC)) for path in _to_bind(keep)]
            for folder in PRIVATE_DIRS:
                _mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
            for path, fd in binds:
                # The mount point: a folder for a folder, a file for a file.
                if os.path.isdir(f"/proc/self/fd/{fd}"):
                    path.mkdir(parents=True, exist_ok=True)
                else:
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.touch()
                _mount(f"/proc/self/fd/{fd}", path, None, MS_BIND | MS_REC)
            _loopback_up()
            yield
        finally:
            # Back to the machine's namespaces. Joining a mount namespace needs
            # file-system attributes of this thread's own, which a thread
            # started here (a server's) may still share: a copy first. It also
            # moves the working directory to the root, so that is put back.
            _check(_libc.unshare(CLONE_FS), "unshare fs")
            _check(_libc.setns(saved["mnt"], CLONE_NEWNS), "setns mnt")
            _check(_libc.setns(saved["net"], CLONE_NEWNET), "setns net")
            os.fchdir(cwd)
    finally:
        for fd in [*saved.values(), cwd, *(fd for _, fd in binds)]:
            os.close(fd)
