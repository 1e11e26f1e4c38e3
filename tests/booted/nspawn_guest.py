"""Boots an unpacked Debian root with systemd-nspawn and works inside it.

The root is booted with --volatile=overlay: the guest writes into a tmpfs
overlay that vanishes with it, so one unpacked root serves any number of
boots. The guest shares the host's network namespace (it reaches the test
catalog on the loopback) but gets its own /dev from nspawn; no host device
node is ever bound into it.

On a host whose PID 1 is not systemd nobody hands nspawn a cgroup, so it runs
with --register=no --keep-unit inside a cgroup made here for it, which is
removed (with whatever the guest left in it) at shutdown.
"""

import contextlib
import dataclasses
import os
import re
import signal
import subprocess
import time
from pathlib import Path

HOST_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NSPAWN_RUN = Path("/run/systemd/nspawn")
# Seconds after which a boot or a command in a guest is taken to hang. A guard,
# never a measure: on a loaded 2-core machine a 2-second update-ca-certificates
# once took over a minute.
HANG_GUARD = 600.0
GUEST_INSTALLER = "/root/Trovandel_Linux"  # where the installer is copied in a guest


@dataclasses.dataclass
class Guest:
    name: str
    root: Path
    process: subprocess.Popen
    leader: int            # host PID of the guest's PID 1
    console_log: Path
    cgroups: list           # cgroup directories made for this guest
    made_run_dirs: list     # directories under /run that nspawn made for it
    image_lock: Path        # nspawn's lock on the root; left behind when nspawn is killed


def _mount_types():
    types = {}
    with open("/proc/self/mountinfo") as info:
        for line in info:
            fields = line.split()
            types[fields[4]] = fields[fields.index("-") + 1]
    return types


def host_runs_systemd():
    with open("/proc/1/comm") as comm:
        return comm.read().strip() == "systemd"


def cgroup_hierarchies():
    """(directory, is_cgroup2) of the hierarchies a process must be placed in:
    the unified one, and on a hybrid host also the named systemd one."""
    types = _mount_types()
    if types.get("/sys/fs/cgroup") == "cgroup2":
        return [(Path("/sys/fs/cgroup"), True)]
    found = []
    if types.get("/sys/fs/cgroup/unified") == "cgroup2":
        found.append((Path("/sys/fs/cgroup/unified"), True))
    if types.get("/sys/fs/cgroup/systemd") == "cgroup":
        found.append((Path("/sys/fs/cgroup/systemd"), False))
    return found


def _descendants(pid):
    todo, seen = [pid], []
    while todo:
        current = todo.pop()
        for task in Path(f"/proc/{current}/task").glob("*"):
            try:
                children = (task / "children").read_text().split()
            except OSError:
                continue
            for child in children:
                seen.append(int(child))
                todo.append(int(child))
    return seen


def _container_init(pid):
    """The descendant of nspawn that is PID 1 of a new PID namespace."""
    for child in _descendants(pid):
        try:
            status = Path(f"/proc/{child}/status").read_text()
        except OSError:
            continue
        found = re.search(r"^NSpid:\s+(.*)$", status, re.M)
        if found and len(found.group(1).split()) > 1 and found.group(1).split()[-1] == "1":
            return child
    return None


def _remove_cgroup(directory, is_cgroup2, timeout=15.0):
    """Removes a cgroup and everything below it, ending what still runs there."""
    deadline = time.monotonic() + timeout
    while directory.exists():
        for sub in sorted((p for p in directory.rglob("*") if p.is_dir()), key=lambda p: len(p.parts),
                          reverse=True) + [directory]:
            with contextlib.suppress(OSError):
                sub.rmdir()
        if not directory.exists():
            return
        if time.monotonic() > deadline:
            raise RuntimeError(f"cgroup {directory} is still busy")
        if is_cgroup2 and (directory / "cgroup.kill").exists():
            with contextlib.suppress(OSError):
                (directory / "cgroup.kill").write_text("1")
        else:
            for procs in directory.rglob("cgroup.procs"):
                with contextlib.suppress(OSError):
                    for pid in procs.read_text().split():
                        os.kill(int(pid), signal.SIGKILL)
        time.sleep(0.1)


def boot(root, name, console_log, *, timeout=HANG_GUARD, binds=()):
    """Boots root as machine `name` and returns once its systemd has finished
    starting up. binds: (host directory, guest directory) pairs bound in."""
    nspawn_args = ["systemd-nspawn", "--boot", f"--directory={root}", f"--machine={name}",
                   "--volatile=overlay", "--register=no", "--link-journal=no", "--console=pipe",
                   "--quiet"]
    nspawn_args += [f"--bind={host}:{inside}" for host, inside in binds]
    env = {"PATH": HOST_PATH}
    hierarchies = cgroup_hierarchies()
    if any(is_cgroup2 for _, is_cgroup2 in hierarchies):
        # A guest with systemd 256 or later boots only on the unified hierarchy.
        env["SYSTEMD_NSPAWN_UNIFIED_HIERARCHY"] = "1"
    cgroups = []
    if not host_runs_systemd():
        nspawn_args.append("--keep-unit")
        for base, is_cgroup2 in hierarchies:
            directory = base / f"trovandel-{name}"
            directory.mkdir()
            cgroups.append((directory, is_cgroup2))
    run_dirs = [d for d in (NSPAWN_RUN, NSPAWN_RUN / "propagate", NSPAWN_RUN / "locks",
                            NSPAWN_RUN / "unix-export") if not d.exists()]
    run_dirs += [NSPAWN_RUN / "propagate" / name, NSPAWN_RUN / "unix-export" / name]

    def enter_cgroups():
        for directory, _ in cgroups:
            (directory / "cgroup.procs").write_text("0")

    try:
        with open(console_log, "wb") as log:
            process = subprocess.Popen(nspawn_args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                       preexec_fn=enter_cgroups)
    except BaseException:
        for directory, is_cgroup2 in cgroups:
            _remove_cgroup(directory, is_cgroup2)
        raise
    st = os.stat(root)
    image_lock = NSPAWN_RUN / "locks" / f"inode-{st.st_dev}:{st.st_ino}"
    guest = Guest(name, Path(root), process, 0, Path(console_log), cgroups, run_dirs, image_lock)
    try:
        _wait_until_booted(guest, timeout)
    except BaseException:
        shutdown(guest)
        raise
    return guest


def _wait_until_booted(guest, timeout):
    deadline = time.monotonic() + timeout
    while guest.leader == 0:
        if guest.process.poll() is not None:
            raise RuntimeError(f"systemd-nspawn ended ({guest.process.returncode}): {console_text(guest)}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"no guest init after {timeout:.0f} s: {console_text(guest)}")
        guest.leader = _container_init(guest.process.pid) or 0
        time.sleep(0.05)
    # Until the guest's manager listens, systemctl cannot connect and says
    # nothing; "offline" while PID 1 is still nspawn's own child, before it has
    # executed the guest's init (the process keeps its PID across the exec).
    while True:
        state = run(guest, ["systemctl", "is-system-running", "--wait"], check=False,
                    timeout=max(1.0, deadline - time.monotonic())).stdout.strip()
        if state in ("running", "degraded"):
            return
        if state not in ("", "offline") or time.monotonic() > deadline:
            raise RuntimeError(f"guest {guest.name} did not boot (state {state!r}): {console_text(guest)}")
        time.sleep(0.1)


def console_text(guest):
    try:
        return guest.console_log.read_text(errors="replace")[-2000:]
    except OSError:
        return ""


def guest_command(guest, argv):
    """argv run inside every namespace of the guest (its root, PID 1, mounts)."""
    return ["nsenter", f"--target={guest.leader}", "--all", "--", *argv]


def terminal_command(guest, argv):
    """argv as a person at the guest's console would start it: as root, on a
    terminal of the guest's own, which systemd-run allocates and relays to the
    standard input and output of this command; its exit status is argv's."""
    return guest_command(guest, ["systemd-run", "--pty", "--wait", "--collect", "--quiet", "--uid=root",
                                 "--property=WorkingDirectory=/root", *argv])


def run(guest, argv, *, input=None, check=True, timeout=HANG_GUARD, binary=False):
    """Runs argv in the guest with a clean environment and captures its output."""
    done = subprocess.run(guest_command(guest, argv), input=input, capture_output=True, env={"PATH": HOST_PATH},
                          timeout=timeout, text=not binary)
    if check and done.returncode != 0:
        raise RuntimeError(f"in guest {guest.name}: {argv} ended {done.returncode}: {done.stderr}")
    return done


def put_file(guest, path, data, mode="0644"):
    """Writes data to path in the running guest."""
    if isinstance(data, str):
        data = data.encode()
    run(guest, ["sh", "-c", 'mkdir -p "$(dirname "$1")" && cat > "$1" && chmod "$2" "$1"', "sh", path, mode],
        input=data, binary=True)


def trust_ca(guest, ca_path):
    """Puts the test CA into the guest's own trust store."""
    put_file(guest, "/usr/local/share/ca-certificates/trovandel-test-ca.crt", Path(ca_path).read_bytes())
    run(guest, ["update-ca-certificates"])


def shutdown(guest, timeout=30.0):
    """Halts the guest (nspawn passes SIGTERM on as a halt request), then removes
    what nspawn leaves behind on the host."""
    try:
        if guest.process.poll() is None:
            guest.process.send_signal(signal.SIGTERM)
            try:
                guest.process.wait(timeout)
            except subprocess.TimeoutExpired:
                guest.process.kill()
                guest.process.wait()
    finally:
        for directory, is_cgroup2 in guest.cgroups:
            _remove_cgroup(directory, is_cgroup2)
        # Each root is booted by one nspawn at a time, so its lock is ours.
        with contextlib.suppress(FileNotFoundError):
            guest.image_lock.unlink()
        for directory in sorted(guest.made_run_dirs, key=lambda p: len(p.parts), reverse=True):
            with contextlib.suppress(OSError):
                directory.rmdir()


@contextlib.contextmanager
def booted(root, name, console_log, **options):
    guest = boot(root, name, console_log, **options)
    try:
        yield guest
    finally:
        shutdown(guest)
