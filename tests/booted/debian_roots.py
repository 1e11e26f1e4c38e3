"""Debian root file systems for the booted tests: made with debootstrap from the
machine's configured Debian mirror, cached as compressed tarballs, unpacked
into throwaway directories.

The cache key is the suite, the variant, the extra package list and RECIPE, so
a changed list (or a changed preparation below) makes a new tarball; a missing
tarball is simply made again.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

CACHE_DIR = Path(os.environ.get("TROVANDEL_BOOTED_CACHE", "/var/cache/trovandel-booted"))
# What a root needs to boot with systemd and to check the catalog's certificate.
BOOT_PACKAGES = ("systemd", "systemd-sysv", "dbus", "ca-certificates")
# The portability test's bullseye root: a chroot, not booted.
PORTABILITY_PACKAGES = ("ca-certificates",)
# Every root the booted tests use: (suite, packages).
TEST_ROOTS = (("bookworm", BOOT_PACKAGES), ("trixie", BOOT_PACKAGES), ("bullseye", PORTABILITY_PACKAGES))
VARIANT = "minbase"
# Bump when prepare_root changes what goes into a tarball.
RECIPE = 1
GUEST_HOSTNAME = "trovandel-guest"
HOSTS = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
FALLBACK_MIRROR = "http://deb.debian.org/debian"
# While debootstrap works, one of its lines at most every so many seconds goes
# to progress (as scripts/build-steps.sh shows long steps).
PROGRESS_EVERY = 5


def _deb822_entries(text):
    """(types, uris, suites) of each stanza of a .sources file."""
    for stanza in text.split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[:1].isspace():
                continue
            key, _, value = line.partition(":")
            fields[key.strip().lower()] = value.split()
        if fields.get("enabled", ["yes"])[0].lower() == "no":
            continue
        yield fields.get("types", []), fields.get("uris", []), fields.get("suites", [])


def _one_line_entries(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if len(words) < 3:
            continue
        if words[1].startswith("["):  # options such as [signed-by=...]
            while words and not words[1].endswith("]"):
                del words[1]
            del words[1]
        if len(words) >= 3:
            yield [words[0]], [words[1]], [words[2]]


def debian_mirror():
    """The URI of the machine's configured Debian archive (not its security
    archive); TROVANDEL_DEBIAN_MIRROR overrides it."""
    override = os.environ.get("TROVANDEL_DEBIAN_MIRROR")
    if override:
        return override
    apt = Path("/etc/apt")
    files = [apt / "sources.list"] + sorted((apt / "sources.list.d").glob("*"))
    for path in files:
        try:
            text = path.read_text(errors="replace")
        except OSError:
            continue
        entries = _deb822_entries(text) if path.suffix == ".sources" else _one_line_entries(text)
        for types, uris, suites in entries:
            if "deb" not in types:
                continue
            for uri in uris:
                base = uri.rstrip("/")
                if base.endswith("/debian") and any("-" not in s for s in suites):
                    return base
    return FALLBACK_MIRROR


def apt_archives(suite):
    """A host directory that keeps the packages guests of `suite` download
    (bound to their /var/cache/apt/archives): the client's dependencies are
    fetched from the mirror once, not at every run."""
    directory = CACHE_DIR / f"apt-archives-{suite}"
    (directory / "partial").mkdir(parents=True, exist_ok=True)
    return directory


def cache_key(suite, packages):
    spec = {"suite": suite, "variant": VARIANT, "packages": sorted(packages), "recipe": RECIPE}
    return hashlib.sha256(json.dumps(spec, sort_keys=True).encode()).hexdigest()[:12]


def tarball_path(suite, packages):
    return CACHE_DIR / f"{suite}-{VARIANT}-{cache_key(suite, packages)}.tar.zst"


def _mounts_under(path):
    """Mount points at or below path, deepest first."""
    prefix = str(path).rstrip("/") + "/"
    points = []
    with open("/proc/self/mountinfo") as info:
        for line in info:
            point = line.split()[4].encode().decode("unicode_escape")
            if point == str(path) or point.startswith(prefix):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def remove_tree(path):
    """Removes a root directory; anything still mounted inside is detached first
    so that removal can never reach into the host's own files."""
    path = Path(path)
    if not path.exists():
        return
    for point in _mounts_under(path):
        subprocess.run(["umount", "--lazy", point], check=False)
    if _mounts_under(path):
        raise RuntimeError(f"{path} still has mounts inside; not removing it")
    subprocess.run(["rm", "-rf", "--one-file-system", str(path)], check=True)


def prepare_root(root):
    """What every cached root gets after debootstrap. A minbase root has no
    /etc/hosts; its hostname would be the building machine's."""
    (root / "etc" / "hosts").write_text(HOSTS)
    (root / "etc" / "hostname").write_text(GUEST_HOSTNAME + "\n")


@contextlib.contextmanager
def _locked(path):
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def _logged(command, log, progress):
    """Runs command with its output in log; its "I: " lines (what debootstrap
    retrieves, unpacks, configures) go to progress every few seconds."""
    shown = time.monotonic() - PROGRESS_EVERY
    with open(log, "wb") as out:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for line in proc.stdout:
            out.write(line)
            if progress and line.startswith(b"I: ") and time.monotonic() - shown >= PROGRESS_EVERY:
                progress("  " + line.decode(errors="replace").rstrip())
                shown = time.monotonic()
        return proc.wait()


def ensure_tarball(suite, packages=BOOT_PACKAGES, *, progress=None):
    """The cached tarball of the root, made first when missing. progress(text)
    is told when a root is being made (it takes a few minutes), and how it
    goes meanwhile."""
    target = tarball_path(suite, packages)
    if target.exists():
        return target
    CACHE_DIR.mkdir(parents=True, exist_ok=True)
    with _locked(target.with_suffix(".lock")):
        if target.exists():
            return target
        build = CACHE_DIR / f".build-{target.name}"
        remove_tree(build)  # left over by an interrupted run
        log = target.with_name(target.name + ".log")
        mirror = debian_mirror()
        if progress:
            progress(f"making a Debian {suite} root from {mirror} (cached in {target})")
        command = ["debootstrap", f"--variant={VARIANT}"]
        if packages:
            command.append("--include=" + ",".join(packages))
        command += [suite, str(build), mirror]
        partial = target.with_name(target.name + ".partial")
        started = time.monotonic()
        try:
            status = _logged(command, log, progress)
            if status != 0:
                tail = log.read_text(errors="replace").splitlines()[-15:]
                raise RuntimeError(f"debootstrap {suite} failed (exit {status}); end of {log}:\n"
                                   + "\n".join(tail))
            prepare_root(build)
            if progress:
                progress(f"  packing it into {target.name}")
            subprocess.run(["tar", "--numeric-owner", "--xattrs", "--xattrs-include=*", "-I", "zstd -T0 -3 -q",
                            "-C", str(build), "-cf", str(partial), "."], check=True)
            os.replace(partial, target)
        finally:
            remove_tree(build)
            with contextlib.suppress(FileNotFoundError):
                partial.unlink()
        if progress:
            progress(f"Debian {suite} root ready after {time.monotonic() - started:.0f} s")
    return target


def unpack(tarball, dest):
    """Unpacks a cached root into dest (which must not exist yet)."""
    dest = Path(dest)
    dest.mkdir(parents=True)
    subprocess.run(["tar", "--numeric-owner", "--xattrs", "--xattrs-include=*", "-I", "zstd", "-xpf",
                    str(tarball), "-C", str(dest)], check=True)
    return dest


def copy_into(root, path, data, mode=0o644):
    """Writes a file into an unpacked (not running) root."""
    target = Path(root) / path.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(data)
    os.chmod(target, mode)
    return target


def tool_missing(*names):
    """The first of the host tools that is not installed, or None."""
    for name in names:
        if shutil.which(name) is None:
            return name
    return None


if __name__ == "__main__":
    # Made ahead by the test command, beside its first builds: debootstrap
    # mostly waits on the mirror, and the booted tests then find every root.
    for suite, packages in TEST_ROOTS:
        print(ensure_tarball(suite, packages, progress=print), flush=True)
