"""The admin's command gives one installer, byte for byte, on the same day
whatever the machine has installed: scripts/build-installer.sh builds in a
Debian 12 root that it brings up to the archive's current Debian 12 first.
Three builds of one commit with the same settings:

- this machine's own (its own packages may lag the archive: they are not used);
- a fresh bookworm guest and a fresh trixie guest, each given a copy of this
  machine's build root in which a build package is pinned one version back
  (where the archive still offers one): the command must upgrade it before
  it builds. (The root is made from nothing by the first admin's command on
  a machine without one: on a fresh machine, the build-settings tests'.)

Each guest starts with nothing but minbase, systemd and ca-certificates: the
command installs debootstrap itself while another apt holds the locks. Its
output is quiet: phases and progress, no apt notices, no compiler or linker
warnings. The three manifests name the same build packages, which the root's
apt offers as current, and the same installer_sha256."""

import contextlib
import fcntl
import hashlib
import io
import json
import os
import re
import subprocess
import tarfile
import time
from pathlib import Path

import pytest

import build_root
import debian_roots
import harness
import nspawn_guest
from checkout_copy import committed_copy
from nspawn_guest import HOST_PATH, run

HOST = "suporte.example.com"
KEY = "c3Vwb3J0ZS1leGFtcGxlLWNvbS1zZXJ2ZXIta2V5LTE="
CHECKOUT = "/root/trovandel"
PACKAGE = "/root/rustdesk-1.2.3-x86_64.deb"
BUILD = f"{CHECKOUT}/build-deployment"
BUILD_ROOT_CACHE = "/var/cache/trovandel-build"  # the command's default, here and in the guests
LINKER_NOTE = ("note: ld's static-glibc warnings about dlopen, getaddrinfo, gethostbyname are expected: "
               "host look-ups are limited to \"files dns\"")
RELEASES = {"bookworm": "Debian GNU/Linux 12 (bookworm)", "trixie": "Debian GNU/Linux 13 (trixie)"}
# Pinned one version back in each guest's copy of the root, with the library
# it must match.
LAGGING = ("libssl-dev", "libssl3")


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
BUILDS = ("machine", *SUITES)
# The two guests run side by side (each in an xdist group of its own, the
# first two units handed out, so never one behind the other); this machine's
# build runs first in the bookworm group, and both guests start from its
# root. The comparison runs after the trixie build, in its group, and waits for
# the others.
GROUPS = {suite: pytest.mark.xdist_group(f"admin-build-{suite}") for suite in SUITES}
COMPARISON_WAIT = 3600  # seconds; a build's own limit is an hour too


@pytest.fixture(scope="module")
def built_folder(tmp_path_factory):
    """Where each build leaves its manifest (NAME.json, when it passed) and
    says it ended (NAME.ended): the session's folder, which every xdist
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
def clone(tmp_path_factory):
    """This checkout as a clone has it (no build folders, no cache), committed
    in a repository of its own with a fixed commit, .git included."""
    where = tmp_path_factory.mktemp("clone") / "trovandel"
    committed_copy(where)
    return where


@pytest.fixture(scope="module")
def standin(tmp_path_factory):
    """The stand-in client package, under the name the admin has for it."""
    package = tmp_path_factory.mktemp("package") / Path(PACKAGE).name
    subprocess.run(["/bin/sh", str(harness.ROOT / "packaging" / "standin" / "build-deb.sh"), str(package)],
                   check=True)
    return package


def admin_command(checkout, package=PACKAGE):
    return [f"{checkout}/scripts/build-installer.sh", "--server-host", HOST, "--server-key", KEY,
            f"--client-package={package}"]


def timed(argv, timeout, **options):
    """Runs argv; (exit status, output, [(seconds, phase line)]). The last
    entry says how long the output stayed silent at most, and before which
    line: a figure to read, not a limit."""
    started = last = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
    lines, phases, silence = [], [], (0.0, "")
    for line in proc.stdout:
        now = time.monotonic()
        silence = max(silence, (now - last, line.rstrip()))
        last = now
        lines.append(line)
        if line.startswith(("== ", "Built in", "   install-deps: ")):
            phases.append((now - started, line.rstrip()))
    status = proc.wait(timeout=timeout)
    phases.append((time.monotonic() - started, "(ended)"))
    phases.append((silence[0], f"the longest silence, before: {silence[1]}"))
    return status, "".join(lines), phases


def read_manifest(text):
    return dict(line.split("=", 1) for line in text.splitlines())


def check_build(name, status, output, manifest_text, checksum, policy, release):
    """What every build must show: it passed, quietly, in the Debian 12 root,
    with the archive's current build packages; its manifest."""
    assert status == 0, output[-4000:]
    assert f"This is {release}; the build runs in the Debian 12 root cached in {BUILD_ROOT_CACHE}/" in output
    # Quiet and honest: phases, the build's progress and the linker's one note.
    assert LINKER_NOTE in output
    rest = "".join(line for line in output.splitlines(True) if LINKER_NOTE not in line)
    for noise in ("NOTICE", "W: ", "warning", "Warning", "sudo", "Test build"):
        assert noise not in rest, noise
    assert f"-- Deployment build: server {HOST}, client package rustdesk 1.2.3+standin1 (amd64)" in output
    # The static libcurl's progress, if it was made, came as it was made.
    if "-- Static libcurl: building it" in output:
        assert "-- Static libcurl: compiling" in output and "Building C object lib/" in output

    manifest = read_manifest(manifest_text)
    assert manifest["deployment"] == "production"
    assert (manifest["server_host"], manifest["api_base"], manifest["server_key"]) == (HOST, f"https://{HOST}", KEY)
    # Inside the Debian 12 root the package is read from a fixed path.
    assert (manifest["package_file"], manifest["package_name"], manifest["package_version"],
            manifest["package_architecture"]) == ("/build/package/" + Path(PACKAGE).name, "rustdesk",
                                                  "1.2.3+standin1", "amd64")
    assert manifest["build_environment"] == "Debian GNU/Linux 12 (bookworm)"
    assert len(manifest["source_commit"]) == 40, manifest["source_commit"]
    assert manifest["installer_sha256"] == checksum
    # The versions the archive offers today, as the root's apt has just read them.
    assert build_root.built_with(manifest) == build_root.candidates(policy), name
    # The output ends with where the installer is and the manifest itself.
    assert output.endswith("".join(f"   {line}\n" for line in manifest_text.splitlines()) +
                           "To check a copy: `sha256sum Trovandel_Linux` must print the manifest's "
                           "installer_sha256.\n")
    return manifest


@contextlib.contextmanager
def reported(name, built_folder):
    """Records the build's manifest (when the block returns one through the
    list it is given) and, whatever happens, that it ended."""
    result = []
    try:
        yield result
        if result:
            (built_folder / f"{name}.json").write_text(json.dumps(result[0]))
    finally:
        (built_folder / f"{name}.ended").write_text("")


@pytest.fixture(scope="module")
def machine_build(clone, standin, tmp_path_factory):
    """The admin's command on this machine, from the clone: (exit status,
    output, the manifest's text, the installer's sha256, the root's apt
    policy). Its root is where the bookworm guest's comes from."""
    out = tmp_path_factory.mktemp("machine-build")
    env = {key: value for key, value in os.environ.items() if not key.startswith("ZAV_")}
    env.pop("SOURCE_DATE_EPOCH", None)
    status, output, phases = timed([*admin_command(clone, standin), f"--build-dir={out}/build"], 3600, env=env,
                                   cwd=out, stdin=subprocess.DEVNULL)
    print("build-installer.sh on this machine, seconds from its start:\n" +
          "\n".join("%6.0f s  %s" % phase for phase in phases))
    if status != 0:
        return status, output, None, None, None
    manifest_text = (out / "build" / "Trovandel_Linux.manifest").read_text()
    checksum = hashlib.sha256((out / "build" / "Trovandel_Linux").read_bytes()).hexdigest()
    policy = subprocess.run(["chroot", build_root.root_of(output), *build_root.POLICY], stdout=subprocess.PIPE,
                            text=True, check=True).stdout
    return status, output, manifest_text, checksum, policy


@pytest.mark.long
@GROUPS["bookworm"]
def test_admin_command_on_this_machine(machine_build, built_folder):
    with reported("machine", built_folder) as result:
        release = (subprocess.run(["sh", "-c", ". /etc/os-release && echo $PRETTY_NAME"], stdout=subprocess.PIPE,
                                  text=True).stdout.strip())
        manifest = check_build("machine", *machine_build, release=release)
        here = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n", *build_root.NAMES],
                              stdout=subprocess.PIPE, text=True).stdout
        lagging = {name: version for name, version in (line.split(" ", 1) for line in here.splitlines())
                   if build_root.built_with(manifest).get(name) != version}
        print(f"this machine's own build packages that the build did not use: {lagging or 'none'}")
        result.append(manifest)


def newest_older_version(root, name):
    """The newest version of package `name` that the root's apt offers below
    the installed one, or None."""
    def in_root(*argv):
        return subprocess.run(["chroot", str(root), *argv], stdout=subprocess.PIPE, text=True, check=True).stdout

    installed = in_root("dpkg-query", "-W", "-f=${Version}", name)
    offered = {line.split("|")[1].strip() for line in in_root("apt-cache", "madison", name).splitlines()}
    older = [version for version in offered if subprocess.run(
        ["dpkg", "--compare-versions", version, "lt", installed]).returncode == 0]
    for version in older:
        if all(subprocess.run(["dpkg", "--compare-versions", version, "ge", other]).returncode == 0
               for other in older):
            return version
    return None


@pytest.fixture
def lagging_root_copy(clone, standin, tmp_path, request):
    """A copy of this machine's build root (taken while no build changes its
    packages) in which LAGGING is pinned one version back, where the archive
    still offers an older one: (the folder to bind at BUILD_ROOT_CACHE, the
    version pinned or None). A machine without a root makes it with its own
    build first."""
    root = build_root.cached_root(BUILD_ROOT_CACHE)
    if not build_root.root_is_made(root):
        status, output = request.getfixturevalue("machine_build")[:2]
        if status != 0:
            pytest.fail("this machine's own build failed, and the guests start from its root: " + output[-2000:])
        root = Path(build_root.root_of(output))
    cache = tmp_path / "trovandel-build"
    cache.mkdir()
    with open(root.parent / "bookworm-amd64.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        subprocess.run(["cp", "-a", "--one-file-system", str(root), str(cache / root.name)], check=True)
    copy = cache / root.name
    try:
        version = newest_older_version(copy, LAGGING[0])
        if version is None:
            print(f"the archive offers no {LAGGING[0]} older than the root's today: the copy is not made to lag")
        else:
            out = tmp_path / "lag-out"
            out.mkdir()
            subprocess.run(["unshare", "--mount", "--propagation", "private",
                            str(clone / "scripts" / "run-in-build-root.sh"), str(copy), str(clone), str(out), "",
                            str(standin), "--", "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                            "-q", "--allow-downgrades", *(f"{name}={version}" for name in LAGGING)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, env={"PATH": HOST_PATH})
            pinned = subprocess.run(["chroot", str(copy), "dpkg-query", "-W", "-f=${Version}", LAGGING[0]],
                                    stdout=subprocess.PIPE, text=True, check=True).stdout
            assert pinned == version
        yield cache, version
    finally:
        debian_roots.remove_tree(cache)


@pytest.fixture
def fresh_guest(debian_root, lagging_root_copy, tmp_path, request):
    """A booted fresh guest of the suite, with a lagging copy of this
    machine's build root in place."""
    suite = request.param
    root = debian_root(suite)
    name = f"trv-admin-{suite[:4]}-{os.getpid()}"
    cache, lagging = lagging_root_copy
    with nspawn_guest.booted(root, name, tmp_path / f"{name}.console", binds=[(cache, BUILD_ROOT_CACHE)]) as guest:
        # The host's resolver: the guest shares its network to reach the mirror.
        nspawn_guest.put_file(guest, "/etc/resolv.conf", Path("/etc/resolv.conf").read_bytes())
        # A standard Debian's sources: its point releases and security updates.
        mirror = debian_roots.debian_mirror()
        nspawn_guest.put_file(guest, "/etc/apt/sources.list",
                              f"deb {mirror} {suite} main\ndeb {mirror} {suite}-updates main\n"
                              f"deb {security_archive()} {suite}-security main\n")
        yield suite, guest, lagging


@pytest.mark.long
@pytest.mark.parametrize("fresh_guest", [pytest.param(suite, marks=GROUPS[suite]) for suite in SUITES],
                         indirect=True)
def test_admin_command_on_a_fresh_guest(fresh_guest, clone, standin, built_folder, tmp_path):
    suite, guest, lagging = fresh_guest
    with reported(suite, built_folder) as result:
        result.append(admin_build(suite, guest, lagging, clone, standin, tmp_path))


def admin_build(suite, guest, lagging, clone, standin, tmp_path):
    """The admin's command in the guest, checked; its manifest."""
    nspawn_guest.put_file(guest, PACKAGE, standin.read_bytes())
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w") as tar:
        tar.add(str(clone), arcname="trovandel")
    nspawn_guest.put_file(guest, "/root/trovandel.tar", data.getvalue())
    run(guest, ["tar", "-xf", "/root/trovandel.tar", "-C", "/root"])
    # Fresh: none of the build tools is there, on the guest itself.
    for tool in ("cmake", "g++", "dpkg-source", "debootstrap"):
        assert run(guest, ["sh", "-c", f"command -v {tool}"], check=False).returncode != 0, tool

    # Another apt at work: the lists are locked for 10 s, dpkg for 25 s.
    holder = subprocess.Popen(nspawn_guest.guest_command(guest, ["perl", "-e", HOLD_APT_LOCKS]),
                              stdout=subprocess.PIPE, env={"PATH": HOST_PATH}, text=True)
    assert holder.stdout.readline() == "held\n"
    try:
        status, output, phases = timed(
            nspawn_guest.guest_command(guest, ["env", f"ZAV_DEBIAN_SECURITY_MIRROR={security_archive()}",
                                               *admin_command(CHECKOUT)]), 3600, env={"PATH": HOST_PATH})
    finally:
        holder.kill()
        holder.wait()
    (tmp_path / "build-installer.out").write_text(output)
    timings = "\n".join("%6.0f s  %s" % phase for phase in phases)
    print(f"build-installer.sh on a fresh {suite} guest, seconds from its start:\n" + timings)
    assert status == 0, output[-4000:]
    waiting = "   install-deps: another apt or dpkg holds the package locks; waiting for it to finish..."
    assert waiting in output
    # The notice comes through the pipe as it is printed, while apt still
    # waits (dpkg's lock is held 25 s), not when the package phase is over.
    arrived = {line: seconds for seconds, line in phases}
    next_phase = next(seconds for seconds, line in phases if seconds > arrived[waiting] and line.startswith("== "))
    assert next_phase - arrived[waiting] >= 10, timings
    # The guest's own apt installs only debootstrap; the build packages are
    # the Debian 12 root's.
    log = run(guest, ["cat", f"{BUILD}/build-root.log"]).stdout
    assert "Could not get lock /var/lib/apt/lists/lock" in log
    assert "== Making the Debian 12 root from " not in output
    if lagging:
        # The pinned package was brought up to the archive's version first.
        assert re.search(rf"^   install-deps: upgrading .*\b{re.escape(LAGGING[0])} \({re.escape(lagging)} => ",
                         output, re.M), output[-4000:]

    manifest_text = run(guest, ["cat", f"{BUILD}/Trovandel_Linux.manifest"]).stdout
    checksum = run(guest, ["sha256sum", f"{BUILD}/Trovandel_Linux"]).stdout.split()[0]
    policy = run(guest, ["chroot", build_root.root_of(output), *build_root.POLICY]).stdout
    manifest = check_build(suite, status, output, manifest_text, checksum, policy, RELEASES[suite])
    # Only the installer was built: no unit tests, no benchmark programs.
    built = run(guest, ["sh", "-c", f"cd {BUILD} && ls"]).stdout.split()
    assert "tests" not in built and "bench" not in built
    root = build_root.root_of(output)
    assert run(guest, ["chroot", root, "sh", "-c", "dpkg-query -W -f='${Status}' libgtest-dev clang"],
               check=False).returncode != 0
    return manifest


@GROUPS["trixie"]
def test_every_machine_built_the_same_installer(built_folder, request):
    """The same commit and settings on this machine, on Debian 12 whose root
    lagged and on Debian 13: the same bytes. Runs after the builds above,
    which may run in other workers: it waits for those of this session to
    end."""
    in_session = {item.callspec.params["fresh_guest"] if hasattr(item, "callspec") else "machine"
                  for item in request.session.items
                  if item.originalname in ("test_admin_command_on_a_fresh_guest", "test_admin_command_on_this_machine")}
    deadline = time.monotonic() + COMPARISON_WAIT
    while not all((built_folder / f"{name}.ended").exists() for name in in_session):
        assert time.monotonic() < deadline, f"a build did not end within {COMPARISON_WAIT} s"
        time.sleep(2)
    done = {name: built_folder / f"{name}.json" for name in BUILDS}
    assert all(path.exists() for path in done.values()), "a build above failed or did not run"
    manifests = {name: json.loads(path.read_text()) for name, path in done.items()}
    same = ("source_commit", "build_environment", "build_packages", "package_sha256", "installer_sha256")
    values = {name: {key: manifest[key] for key in same} for name, manifest in manifests.items()}
    assert values["bookworm"] == values["machine"] and values["trixie"] == values["machine"], values
    print(f"one installer_sha256 from all three: {values['machine']['installer_sha256']}")
