"""The admin's command gives the same installer bytes for the same commit and
settings wherever the clone, the build folder and the libcurl cache sit, and
whatever the host's name and time zone: an admin can check an installer by
building it again. Two clones of this checkout at different paths, with
different build folders and the client package at different paths, are built
with scripts/build-installer.sh, in this machine's Debian 12 build root. Their
libcurl caches differ too: the first clone uses the root's own, the second
makes one of its own, so two builds of libcurl made apart are compared. The
build packages are the archive's current ones, whatever this machine has
installed itself."""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from checkout_copy import committed_copy  # noqa: E402
import build_root  # noqa: E402
from test_build_settings import GOOD_KEY, HOST, packages, read_manifest  # noqa: F401 (fixture)


def start_build(checkout, package, cache, build_dir, hostname, tz):
    """The admin's command in its own UTS namespace (another host name),
    started; its output goes to a file beside the checkout. cache: None for
    the root's own libcurl cache."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("ZAV_")}
    env["TZ"] = tz
    if cache:
        env["ZAV_CACHE_DIR"] = str(cache)
    command = [str(checkout / "scripts" / "build-installer.sh"), f"--server-host={HOST}", "--server-key", GOOD_KEY,
               "--client-package", str(package)]
    if build_dir:
        command += ["--build-dir", str(build_dir)]
    script = 'hostname "$0" && exec "$@"'
    log = checkout.parent / f"{checkout.name}-build.log"
    with open(log, "w") as out:
        process = subprocess.Popen(["unshare", "--uts", "sh", "-c", script, hostname, *command], cwd=checkout.parent,
                                   env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    return process, log, build_dir or checkout / "build-deployment"


def finish_build(started):
    """Waits for a started build; its installer, manifest and output."""
    process, log, folder = started
    assert process.wait() == 0, log.read_text()[-5000:]
    return folder / "Trovandel_Linux", read_manifest(folder / "Trovandel_Linux.manifest"), log.read_text()


def paths_inside(installer, *prefixes):
    data = installer.read_bytes()
    return [prefix for prefix in prefixes if str(prefix).encode() in data]


@pytest.mark.slow
def test_same_commit_and_settings_give_the_same_installer_from_anywhere(tmp_path, packages):
    one, two = tmp_path / "root-home" / "trovandel", tmp_path / "admin" / "src" / "clone-two"
    commit = committed_copy(one)
    assert committed_copy(two) == commit
    package_one = tmp_path / "root-home" / "rustdesk-1.2.3-x86_64.deb"
    package_two = tmp_path / "admin" / "Downloads" / "client.deb"
    for package in (package_one, package_two):
        package.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(packages["standin"], package)

    # Side by side: two machines know nothing of each other's build.
    own_cache = tmp_path / "var" / "tmp" / "zav-cache-2"
    started = [start_build(one, package_one, None, None, "builder-one", "UTC"),
               start_build(two, package_two, own_cache,
                           tmp_path / "admin" / "out" / "deployment", "another-host", "America/Sao_Paulo")]
    try:
        (first, manifest_one, output), (second, manifest_two, _) = (finish_build(build) for build in started)
    finally:
        for process, _, _ in started:
            if process.poll() is None:  # the other one failed: this one ends with it
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    digests = [hashlib.sha256(path.read_bytes()).hexdigest() for path in (first, second)]
    assert digests[0] == manifest_one["installer_sha256"] and digests[1] == manifest_two["installer_sha256"]
    root = build_root.root_of(output)
    assert not paths_inside(first, tmp_path, root, "builder-one")
    assert not paths_inside(second, tmp_path, root, "another-host")
    if digests[0] != digests[1]:
        differing = subprocess.run(["cmp", "-l", str(first), str(second)], stdout=subprocess.PIPE,
                                   text=True).stdout.count("\n")
        pytest.fail(f"the two installers differ in {differing} bytes: {digests}")

    # The manifests name what the bytes follow from, the same in both; only
    # where the package was read from differs (its name, inside the root).
    assert manifest_one.pop("package_file") == "/build/package/" + package_one.name
    assert manifest_two.pop("package_file") == "/build/package/" + package_two.name
    assert manifest_one == manifest_two
    assert manifest_one["source_commit"] == commit
    assert manifest_one["build_environment"] == "Debian GNU/Linux 12 (bookworm)"
    assert manifest_one["installer_bytes_depend_on"] == ("source_commit package_sha256 server_host server_key "
                                                        "build_environment build_packages")
    assert "unknown" not in manifest_one["build_packages"], manifest_one["build_packages"]
    # Built with the versions the archive offers today (the root's apt has
    # just updated its lists), not with this machine's own packages.
    policy = subprocess.run(["chroot", root, *build_root.POLICY], stdout=subprocess.PIPE, text=True, check=True)
    assert build_root.built_with(manifest_one) == build_root.candidates(policy.stdout)
    here = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n", *build_root.NAMES],
                          stdout=subprocess.PIPE, text=True).stdout
    lagging = {name: version for name, version in (line.split(" ", 1) for line in here.splitlines())
               if build_root.built_with(manifest_one).get(name) != version}
    print(f"this machine's own build packages that differ from the build's: {lagging or 'none'}")
    assert manifest_one["package_sha256"] == hashlib.sha256(package_one.read_bytes()).hexdigest()
    # The libcurl cache records the recipe it was built with.
    assert (own_cache / "curl-static" / ".complete").read_text().startswith("recipe ")
