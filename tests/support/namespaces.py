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

With routed=True the network also has a way out to the machine's own
network (a veth pair, the machine forwarding and masquerading for it), for a
case that boots a guest which installs from Debian's mirror: still its own
loopback and ports, so such cases run side by side too. That needs `ip` and
`nft`, and turns on the machine's IPv4 forwarding while such cases run.

Namespaces belong to a thread, not to a process: only the calling thread
moves, and the processes and threads it starts from then on inherit its
namespaces. Needs root (CAP_SYS_ADMIN). The installer itself is not changed
or wrapped: its process id, exit status and resource figures are its own.
"""

import contextlib
import ctypes
import fcntl
import json
import os
import socket
import struct
import subprocess
import threading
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


# Routed namespaces: link N (0 to ROUTE_SLOTS - 1) is trv-hN on the machine,
# 10.213.N.1/30, and trv-gN in the case's namespace, 10.213.N.2/30. A slot is
# held by an flock on its file for as long as the case runs.
ROUTE_SLOTS = 64
ROUTE_LOCKS = Path("/run/lock")
FORWARDING_STATE = ROUTE_LOCKS / "trovandel-forwarding.json"
TOOL_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def _run(argv, machine_ns=None, check=True):
    """Runs a tool (ip, nft, sysctl) in this thread's network namespace, or in
    the machine's when machine_ns is a descriptor of it; its output."""
    fds = ()
    if machine_ns is not None:
        argv, fds = ["nsenter", f"--net=/proc/self/fd/{machine_ns}", "--", *argv], (machine_ns,)
    done = subprocess.run(argv, capture_output=True, text=True, pass_fds=fds, env={"PATH": TOOL_PATH})
    if check and done.returncode != 0:
        raise OSError(f"{' '.join(argv)}: {done.stderr.strip() or done.returncode}")
    return done.stdout


@contextlib.contextmanager
def _forwarding(machine_ns):
    """IPv4 forwarding on in the machine's namespace while any routed case
    runs, in any process; put back as it was by the last one to leave."""

    def change(step):
        with open(ROUTE_LOCKS / "trovandel-forwarding.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                state = json.loads(FORWARDING_STATE.read_text())
            except (OSError, ValueError):
                state = {"users": 0, "before": None}
            if step > 0 and state["users"] == 0:
                state["before"] = _run(["sysctl", "-n", "net.ipv4.ip_forward"], machine_ns).strip()
                _run(["sysctl", "-q", "-w", "net.ipv4.ip_forward=1"], machine_ns)
            state["users"] = max(0, state["users"] + step)
            if state["users"] == 0 and state["before"] is not None:
                _run(["sysctl", "-q", "-w", f"net.ipv4.ip_forward={state['before']}"], machine_ns)
                state["before"] = None
            FORWARDING_STATE.write_text(json.dumps(state))

    change(+1)
    try:
        yield
    finally:
        change(-1)


@contextlib.contextmanager
def _route_slot():
    """A free link number, held until the block ends."""
    for slot in range(ROUTE_SLOTS):
        lock = open(ROUTE_LOCKS / f"trovandel-route-{slot}.lock", "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        try:
            yield slot
        finally:
            lock.close()
        return
    raise OSError(f"all {ROUTE_SLOTS} routed links are in use")


@contextlib.contextmanager
def _routed_out(machine_ns):
    """Links this thread's (new) network namespace to the machine's: a
    default route through it, masqueraded to wherever the machine reaches."""
    with _route_slot() as slot:
        host, guest, table = f"trv-h{slot}", f"trv-g{slot}", f"trovandel_route_{slot}"

        def remove():
            _run(["nft", "delete", "table", "ip", table], machine_ns, check=False)
            _run(["ip", "link", "del", host], machine_ns, check=False)

        remove()  # left by a run that was killed: the slot is ours now
        try:
            # Made in the machine's namespace, the other end put in this
            # thread's (ip takes a namespace file's path).
            this_thread = f"/proc/{os.getpid()}/task/{threading.get_native_id()}/ns/net"
            _run(["ip", "link", "add", host, "type", "veth", "peer", "name", guest, "netns", this_thread],
                 machine_ns)
            _run(["ip", "addr", "add", f"10.213.{slot}.1/30", "dev", host], machine_ns)
            _run(["ip", "link", "set", host, "up"], machine_ns)
            _run(["nft", f"add table ip {table}; "
                  f"add chain ip {table} out {{ type nat hook postrouting priority srcnat; }}; "
                  f"add rule ip {table} out ip saddr 10.213.{slot}.0/30 masquerade"], machine_ns)
            _run(["ip", "addr", "add", f"10.213.{slot}.2/30", "dev", guest])
            _run(["ip", "link", "set", guest, "up"])
            _run(["ip", "route", "add", "default", "via", f"10.213.{slot}.1"])
            with _forwarding(machine_ns):
                yield
        finally:
            remove()


def overlay(path, scratch):
    """In a case's own mount namespace (private_namespaces): path keeps
    showing what the machine has there, and takes the case's writes into
    scratch, which the machine never sees. Mounts below path (a bound-in
    /etc/hosts, say) stay as they were."""
    path = Path(path)
    with open("/proc/thread-self/mountinfo") as info:
        below = [Path(line.split()[4]) for line in info if path in Path(line.split()[4]).parents]
    kept = [(point, os.open(point, os.O_PATH | os.O_CLOEXEC)) for point in below]
    try:
        upper, work = Path(scratch) / "upper", Path(scratch) / "work"
        upper.mkdir(parents=True)
        work.mkdir()
        _mount("overlay", path, "overlay", 0, f"lowerdir={path},upperdir={upper},workdir={work}")
        for point, fd in kept:
            _mount(f"/proc/self/fd/{fd}", point, None, MS_BIND | MS_REC)
    finally:
        for _, fd in kept:
            os.close(fd)


@contextlib.contextmanager
def private_namespaces(keep=(), routed=False):
    """Moves the calling thread into a new mount and network namespace for the
    length of the block; keep: paths that must stay visible (and writable) at
    the same place; routed: a way out to the machine's network (above)."""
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
            with _routed_out(saved["net"]) if routed else contextlib.nullcontext():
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
