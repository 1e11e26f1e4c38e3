"""The admin's command on fresh Debian bookworm and trixie roots:
scripts/build-installer.sh installs the build packages from the mirror (on
trixie inside a Debian 12 root it makes with debootstrap), builds the static
libcurl from Debian's curl source and the installer for a deployment, and ends
with the manifest. Its output is quiet: phases and the build's progress, no apt
notices, no compiler or linker warnings. Both machines build the same commit,
and their installers have the same bytes."""

import hashlib
import io
import json
import os
import subprocess
import tarfile
import time
from pathlib import Path

import pytest

import debian_roots
import harness
import nspawn_guest
from checkout_copy import committed_copy
from nspawn_guest import HOST_PATH, run

HOST = "suporte.example.com:21114"
KEY = "c3Vwb3J0ZS1leGFtcGxlLWNvbS1zZXJ2ZXIta2V5LTE="
CHECKOUT = "/root/trovandel"
PACKAGE = "/root/rustdesk-1.2.3-x86_64.deb"
BUILD = f"{CHECKOUT}/build-deployment"
LINKER_NOTE = ("note: ld's static-glibc warnings about dlopen, getaddrinfo, gethostbyname are expected: "
               "host look-ups are limited to \"files dns\"")


# Holds apt's lock on the package lists and dpkg's front-end lock (fcntl locks,
# as apt takes them; perl is part of every Debian root) like a running apt.
HOLD_APT_LOCKS = """
use Fcntl qw(F_SETLK F_WRLCK SEEK_SET O_RDWR O_CREAT);
$| = 1;
my $lock = pack("s s x4 q q i x4", F_WRLCK, SEEK_SET, 0, 0, 0);
sysopen(my $lists, "/var/lib/apt/lists/lock", O_RDWR | O_CREAT) or die "lists: $!";
sysopen(my $dpkg, "/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT) or die "dpkg: $!";
fcntl($lists, F_SETLK, $lock) or die "lists lock: $!";
fcntl($dpkg, F_SETLK, $lock) or die "dpkg lock: $!";
print "held\n";
sleep 10; close $lists;
sleep 15; close $dpkg;
"""


SUITES = ("bookworm", "trixie")
# The two builds run side by side (each in an xdist group of its own, the
# first two units handed out, so never one behind the other); the comparison
# runs after the trixie build, in its group, and waits for the bookworm one.
GROUPS = {suite: pytest.mark.xdist_group(f"admin-build-{suite}") for suite in SUITES}
COMPARISON_WAIT = 3600  # seconds; a build's own limit is an hour too


@pytest.fixture(scope="module")
def built_folder(tmp_path_factory):
    """Where each build leaves its manifest (SUITE.json, when it passed) and
    says it ended (SUITE.ended): the session's folder, which every xdist
    worker shares."""
    base = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        base = base.parent
    folder = base / "admin-builds"
    folder.mkdir(exist_ok=True)
    return folder


def security_archive():
    """The Debian security archive this machine uses (the guests get it too)."""
    for path in [Path("/etc/apt/sources.list")] + sorted(Path("/etc/apt/sources.list.d").glob("*")):
        try:
            words = path.read_text(errors="replace").split()
        except OSError:
            continue
        for word in words:
            if word.startswith("http") and word.rstrip("/").endswith("/debian-security"):
                return word.rstrip("/")
    return "http://deb.debian.org/debian-security"


@pytest.fixture(scope="module")
def checkout_tarball(tmp_path_factory):
    """This checkout as a clone has it (no build folders, no cache), committed
    in a repository of its own with a fixed commit, .git included."""
    clone = tmp_path_factory.mktemp("clone") / "trovandel"
    committed_copy(clone)
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w") as tar:
        tar.add(str(clone), arcname="trovandel")
    return data.getvalue()


@pytest.fixture
def fresh_guest(debian_root, tmp_path, request):
    suite = request.param
    root = debian_root(suite)
    name = f"trv-admin-{suite[:4]}-{os.getpid()}"
    with nspawn_guest.booted(root, name, tmp_path / f"{name}.console") as guest:
        # The host's resolver: the guest shares its network to reach the mirror.
        nspawn_guest.put_file(guest, "/etc/resolv.conf", Path("/etc/resolv.conf").read_bytes())
        # A standard Debian's sources: its point releases and security updates.
        mirror = debian_roots.debian_mirror()
        nspawn_guest.put_file(guest, "/etc/apt/sources.list",
                              f"deb {mirror} {suite} main\ndeb {mirror} {suite}-updates main\n"
                              f"deb {security_archive()} {suite}-security main\n")
        yield suite, guest


def timed_run(guest, argv, timeout):
    """Runs argv in the guest; (exit status, output, [(seconds, phase line)])."""
    started = time.monotonic()
    proc = subprocess.Popen(nspawn_guest.guest_command(guest, argv), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env={"PATH": HOST_PATH}, text=True)
    lines, phases = [], []
    for line in proc.stdout:
        lines.append(line)
        if line.startswith(("== ", "Built in", "   install-deps: ")):
            phases.append((time.monotonic() - started, line.rstrip()))
    status = proc.wait(timeout=timeout)
    phases.append((time.monotonic() - started, "(ended)"))
    return status, "".join(lines), phases


@pytest.mark.long
@pytest.mark.parametrize("fresh_guest", [pytest.param(suite, marks=GROUPS[suite]) for suite in SUITES],
                         indirect=True)
def test_admin_command_on_a_fresh_root(fresh_guest, checkout_tarball, built_folder, tmp_path):
    suite, guest = fresh_guest
    try:
        manifest = admin_build(suite, guest, checkout_tarball, tmp_path)
        (built_folder / f"{suite}.json").write_text(json.dumps(manifest))
    finally:
        (built_folder / f"{suite}.ended").write_text("")


def admin_build(suite, guest, checkout_tarball, tmp_path):
    """The admin's command in the guest, checked; its manifest."""
    standin = tmp_path / "standin.deb"
    subprocess.run(["/bin/sh", str(harness.ROOT / "packaging" / "standin" / "build-deb.sh"), str(standin)],
                   check=True)
    nspawn_guest.put_file(guest, PACKAGE, standin.read_bytes())
    nspawn_guest.put_file(guest, "/root/trovandel.tar", checkout_tarball)
    run(guest, ["tar", "-xf", "/root/trovandel.tar", "-C", "/root"])
    # Fresh: none of the build tools is there yet.
    for tool in ("cmake", "g++", "dpkg-source", "debootstrap"):
        assert run(guest, ["sh", "-c", f"command -v {tool}"], check=False).returncode != 0, tool

    # Another apt at work: the lists are locked for 10 s, dpkg for 25 s.
    holder = subprocess.Popen(nspawn_guest.guest_command(guest, ["perl", "-e", HOLD_APT_LOCKS]),
                              stdout=subprocess.PIPE, env={"PATH": HOST_PATH}, text=True)
    assert holder.stdout.readline() == "held\n"
    try:
        status, output, phases = timed_run(
            guest, ["env", f"ZAV_DEBIAN_SECURITY_MIRROR={security_archive()}",
                    f"{CHECKOUT}/scripts/build-installer.sh", "--server-host", HOST, "--server-key", KEY,
                    f"--client-package={PACKAGE}"], timeout=3600)
    finally:
        holder.kill()
        holder.wait()
    (tmp_path / "build-installer.out").write_text(output)
    timings = "\n".join("%6.0f s  %s" % phase for phase in phases)
    print(f"build-installer.sh on a fresh {suite} root, seconds from its start:\n" + timings)
    assert status == 0, output[-4000:]
    waiting = "   install-deps: another apt or dpkg holds the package locks; waiting for it to finish..."
    assert waiting in output
    # The notice comes through the pipe as it is printed, while apt still
    # waits (dpkg's lock is held 25 s), not when the package phase is over.
    arrived = {line: seconds for seconds, line in phases}
    next_phase = next(seconds for seconds, line in phases if seconds > arrived[waiting] and line.startswith("== "))
    assert next_phase - arrived[waiting] >= 10, timings
    # On trixie the machine's own apt installs only debootstrap; the build
    # packages go into the Debian 12 root.
    first_log = "packages.log" if suite == "bookworm" else "build-root.log"
    packages_log = run(guest, ["cat", f"{BUILD}/{first_log}"]).stdout
    assert "Could not get lock /var/lib/apt/lists/lock" in packages_log
    if suite != "bookworm":
        assert ("This is Debian GNU/Linux 13 (trixie): the build runs in a Debian 12 root, cached in "
                "/var/cache/trovandel-build/bookworm-amd64-r1.") in output

    # Quiet and honest: phases, the build's progress and the linker's one note.
    assert LINKER_NOTE in output
    rest = "".join(line for line in output.splitlines(True) if LINKER_NOTE not in line)
    for noise in ("NOTICE", "W: ", "warning", "Warning", "sudo", "Test build"):
        assert noise not in rest, noise
    assert f"-- Deployment build: server {HOST}, client package rustdesk 1.2.3+standin1 (amd64)" in output

    manifest_text = run(guest, ["cat", f"{BUILD}/Trovandel_Linux.manifest"]).stdout
    manifest = dict(line.split("=", 1) for line in manifest_text.splitlines())
    assert manifest["deployment"] == "production"
    assert (manifest["server_host"], manifest["api_base"], manifest["server_key"]) == (HOST, f"https://{HOST}", KEY)
    # Inside the Debian 12 root the package is read from a fixed path.
    package_file = PACKAGE if suite == "bookworm" else "/build/package/" + Path(PACKAGE).name
    assert (manifest["package_file"], manifest["package_name"], manifest["package_version"],
            manifest["package_architecture"]) == (package_file, "rustdesk", "1.2.3+standin1", "amd64")
    assert manifest["package_sha256"] == hashlib.sha256(standin.read_bytes()).hexdigest()
    assert manifest["build_environment"] == "Debian GNU/Linux 12 (bookworm)"
    assert len(manifest["source_commit"]) == 40, manifest["source_commit"]
    checksum = run(guest, ["sha256sum", f"{BUILD}/Trovandel_Linux"]).stdout.split()[0]
    assert manifest["installer_sha256"] == checksum
    # The output ends with where the installer is and the manifest itself.
    assert f"   {BUILD}/Trovandel_Linux\n" in output
    assert "".join(f"   {line}\n" for line in manifest_text.splitlines()) in output
    # Only the installer was built: no unit tests, no benchmark programs.
    built = run(guest, ["sh", "-c", f"cd {BUILD} && ls"]).stdout.split()
    assert "tests" not in built and "bench" not in built
    assert run(guest, ["sh", "-c", "dpkg-query -W -f='${Status}' libgtest-dev clang"], check=False).returncode != 0
    return manifest


@GROUPS["trixie"]
def test_both_machines_built_the_same_installer(built_folder, request):
    """The same commit and settings on Debian 12 and on Debian 13 (in its
    Debian 12 root): the same bytes. Runs after the two builds above, which
    may run in other workers: it waits for those of this session to end."""
    in_session = {item.callspec.params["fresh_guest"] for item in request.session.items
                  if item.originalname == "test_admin_command_on_a_fresh_root"}
    deadline = time.monotonic() + COMPARISON_WAIT
    while not all((built_folder / f"{suite}.ended").exists() for suite in in_session):
        assert time.monotonic() < deadline, f"a build did not end within {COMPARISON_WAIT} s"
        time.sleep(2)
    done = {suite: built_folder / f"{suite}.json" for suite in SUITES}
    assert all(path.exists() for path in done.values()), "a build above failed or did not run"
    one, two = (json.loads(done[suite].read_text()) for suite in SUITES)
    same = ("source_commit", "build_environment", "build_packages", "package_sha256", "installer_sha256")
    assert {key: one[key] for key in same} == {key: two[key] for key in same}
