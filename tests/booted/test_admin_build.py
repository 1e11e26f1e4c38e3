"""The admin's command on a fresh Debian bookworm root: scripts/build-installer.sh
installs the build packages from the mirror, builds the static libcurl from
Debian's curl source and the installer for a deployment, and ends with the
manifest. Its output is quiet: phases and the build's progress, no apt notices,
no compiler or linker warnings."""

import hashlib
import io
import os
import subprocess
import tarfile
import time
from pathlib import Path

import pytest

import harness
import nspawn_guest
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


def checkout_tarball():
    """This checkout as a clone has it: no build folders, no cache, no .git."""
    def keep(info):
        top = info.name.split("/")[1] if "/" in info.name else ""
        if top.startswith("build") or top in (".cache", ".git") or "__pycache__" in info.name:
            return None
        return info

    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w") as tar:
        tar.add(str(harness.ROOT), arcname="trovandel", filter=keep)
    return data.getvalue()


@pytest.fixture
def fresh_guest(debian_root, tmp_path):
    root = debian_root("bookworm")
    name = f"trv-admin-{os.getpid()}"
    with nspawn_guest.booted(root, name, tmp_path / f"{name}.console") as guest:
        # The host's resolver: the guest shares its network to reach the mirror.
        nspawn_guest.put_file(guest, "/etc/resolv.conf", Path("/etc/resolv.conf").read_bytes())
        yield guest


def timed_run(guest, argv, timeout):
    """Runs argv in the guest; (exit status, output, [(seconds, phase line)])."""
    started = time.monotonic()
    proc = subprocess.Popen(nspawn_guest.guest_command(guest, argv), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env={"PATH": HOST_PATH}, text=True)
    lines, phases = [], []
    for line in proc.stdout:
        lines.append(line)
        if line.startswith("== ") or line.startswith("Built in"):
            phases.append((time.monotonic() - started, line.rstrip()))
    status = proc.wait(timeout=timeout)
    phases.append((time.monotonic() - started, "(ended)"))
    return status, "".join(lines), phases


@pytest.mark.long
def test_admin_command_on_a_fresh_bookworm_root(fresh_guest, tmp_path):
    guest = fresh_guest
    standin = tmp_path / "standin.deb"
    subprocess.run(["/bin/sh", str(harness.ROOT / "packaging" / "standin" / "build-deb.sh"), str(standin)],
                   check=True)
    nspawn_guest.put_file(guest, PACKAGE, standin.read_bytes())
    nspawn_guest.put_file(guest, "/root/trovandel.tar", checkout_tarball())
    run(guest, ["tar", "-xf", "/root/trovandel.tar", "-C", "/root"])
    # Fresh: none of the build tools is there yet.
    for tool in ("cmake", "g++", "dpkg-source"):
        assert run(guest, ["sh", "-c", f"command -v {tool}"], check=False).returncode != 0, tool

    # Another apt at work: the lists are locked for 10 s, dpkg for 25 s.
    holder = subprocess.Popen(nspawn_guest.guest_command(guest, ["perl", "-e", HOLD_APT_LOCKS]),
                              stdout=subprocess.PIPE, env={"PATH": HOST_PATH}, text=True)
    assert holder.stdout.readline() == "held\n"
    try:
        status, output, phases = timed_run(
            guest, [f"{CHECKOUT}/scripts/build-installer.sh", "--server-host", HOST, "--server-key", KEY,
                    "--client-package", PACKAGE], timeout=3600)
    finally:
        holder.kill()
        holder.wait()
    (tmp_path / "build-installer.out").write_text(output)
    timings = "\n".join("%6.0f s  %s" % phase for phase in phases)
    print("build-installer.sh on a fresh bookworm root, seconds from its start:\n" + timings)
    assert status == 0, output[-4000:]
    assert "install-deps: another apt or dpkg holds the package locks; waiting for it to finish..." in output
    packages_log = run(guest, ["cat", f"{BUILD}/packages.log"]).stdout
    assert "Could not get lock /var/lib/apt/lists/lock" in packages_log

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
    assert (manifest["package_file"], manifest["package_name"], manifest["package_version"],
            manifest["package_architecture"]) == (PACKAGE, "rustdesk", "1.2.3+standin1", "amd64")
    assert manifest["package_sha256"] == hashlib.sha256(standin.read_bytes()).hexdigest()
    checksum = run(guest, ["sha256sum", f"{BUILD}/Trovandel_Linux"]).stdout.split()[0]
    assert manifest["installer_sha256"] == checksum
    # The output ends with where the installer is and the manifest itself.
    assert f"   {BUILD}/Trovandel_Linux\n" in output
    assert "".join(f"   {line}\n" for line in manifest_text.splitlines()) in output
    # Only the installer was built: no unit tests, no benchmark programs.
    built = run(guest, ["sh", "-c", f"cd {BUILD} && ls"]).stdout.split()
    assert "tests" not in built and "bench" not in built
    assert run(guest, ["sh", "-c", "dpkg-query -W -f='${Status}' libgtest-dev clang"], check=False).returncode != 0
