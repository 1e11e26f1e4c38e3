"""The build's deployment settings are checked at configure time: a build gets
all three (a deployment) or none (the test build), never a mix; the client
package must be the RustDesk client for amd64. Builds in their own folders
keep their own settings, and the shipped executable is one static file with a
manifest beside it."""

import hashlib
import io
import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from checkout_copy import copy_checkout  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
INSTALLER = Path(os.environ.get("ZAV_INSTALLER", ROOT / "build-test" / "Trovandel_Linux"))
CACHE = Path(os.environ.get("ZAV_CACHE_DIR", ROOT / ".cache"))

TEST_KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="
# base64 of 32 bytes other than the test key's
GOOD_KEY = "c3Vwb3J0ZS1leGFtcGxlLWNvbS1zZXJ2ZXIta2V5LTE="
HOST = "suporte.example.com"
NAMES = ("ZAV_SERVER_HOST", "ZAV_SERVER_KEY", "ZAV_CLIENT_PACKAGE")


def configure(build_dir, **settings):
    """Configures a fresh build folder; a setting given as None is left out."""
    args = ["cmake", "-S", str(ROOT), "-B", str(build_dir), f"-DZAV_CACHE_DIR={CACHE}"]
    args += [f"-D{name}={value}" for name, value in settings.items() if value is not None]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def said(result):
    return " ".join(result.stdout.split())  # CMake wraps long messages


def deb(path, control, members=None):
    """A Debian package with the given control file, made by dpkg-deb; with
    members, an ar archive of those (name, bytes) instead."""
    if members is not None:
        blob = b"!<arch>\n"
        for name, data in members:
            blob += b"%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (name.encode(), b"0", b"0", b"0", b"100644", len(data))
            blob += data + (b"\n" if len(data) % 2 else b"")
        path.write_bytes(blob)
        return path
    stage = path.with_suffix(".stage")
    (stage / "DEBIAN").mkdir(parents=True)
    (stage / "DEBIAN" / "control").write_text(control + "Maintainer: tests <t@localhost>\nDescription: test\n")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(stage), str(path)], check=True,
                   stdout=subprocess.DEVNULL)
    return path


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    where = tmp_path_factory.mktemp("packages")
    standin = where / "rustdesk-standin_amd64.deb"
    subprocess.run(["/bin/sh", str(ROOT / "packaging" / "standin" / "build-deb.sh"), str(standin)], check=True)
    control_tar = io.BytesIO()
    with tarfile.open(fileobj=control_tar, mode="w") as tar:
        info = tarfile.TarInfo("./control")
        info.size = 4
        tar.addfile(info, io.BytesIO(b"junk"))
    return {
        "standin": standin,
        "git-man": deb(where / "git-man_all.deb", "Package: git-man\nVersion: 1:2.39.5-0+deb12u2\n"
                                                  "Architecture: all\n"),
        "arm64": deb(where / "rustdesk_arm64.deb", "Package: rustdesk\nVersion: 1.2.3\nArchitecture: arm64\n"),
        "other-name": deb(where / "rustdesk-beta_amd64.deb",
                          "Package: rustdesk-beta\nVersion: 1.2.3\nArchitecture: amd64\n"),
        "not-a-deb": deb(where / "fake.deb", None, [("control.tar.xz", b"abcd")]),
        "no-control": deb(where / "broken.deb", None, [("debian-binary", b"2.0\n"),
                                                       ("control.tar", control_tar.getvalue())]),
    }


def deployment(packages, **changes):
    """A valid deployment's settings with some changed; a package is named by
    its key in `packages`, a path given as is."""
    settings = {"ZAV_SERVER_HOST": HOST, "ZAV_SERVER_KEY": GOOD_KEY, "ZAV_CLIENT_PACKAGE": "standin"}
    settings.update(changes)
    package = settings.get("ZAV_CLIENT_PACKAGE")
    if package in packages:
        settings["ZAV_CLIENT_PACKAGE"] = packages[package]
    return settings


NONE_GIVEN = {name: None for name in NAMES}

REFUSALS = [
    # some settings but not all: never a mix with test values
    ({"ZAV_SERVER_KEY": None, "ZAV_CLIENT_PACKAGE": None},
     ["Missing deployment settings: ZAV_SERVER_KEY, ZAV_CLIENT_PACKAGE."]),
    ({"ZAV_CLIENT_PACKAGE": None}, ["Missing deployment settings: ZAV_CLIENT_PACKAGE."]),
    ({"ZAV_SERVER_KEY": None}, ["Missing deployment settings: ZAV_SERVER_KEY."]),
    ({"ZAV_SERVER_HOST": ""}, ["Missing deployment settings: ZAV_SERVER_HOST."]),
    ({**NONE_GIVEN, "ZAV_SERVER_KEY": GOOD_KEY},
     ["Missing deployment settings: ZAV_SERVER_HOST, ZAV_CLIENT_PACKAGE."]),
    # a deployment build never falls back to the test build
    ({**NONE_GIVEN, "ZAV_DEPLOYMENT": "ON"},
     ["Missing deployment settings: ZAV_SERVER_HOST, ZAV_SERVER_KEY, ZAV_CLIENT_PACKAGE."]),
    ({"ZAV_TEST_PORT": "47461"}, ["ZAV_TEST_PORT belongs to the test build"]),
    ({**NONE_GIVEN, "ZAV_TEST_PORT": "70000"}, ["ZAV_TEST_PORT '70000' is not a port number"]),
    ({**NONE_GIVEN, "ZAV_TEST_PORT": "localhost:1"}, ["is not a port number"]),
    # host
    ({"ZAV_SERVER_HOST": "https://suporte.example.com"}, ["holds a scheme"]),
    ({"ZAV_SERVER_HOST": "suporte.example.com/api"}, ["holds a path"]),
    ({"ZAV_SERVER_HOST": "tec@suporte.example.com"}, ["holds user info"]),
    ({"ZAV_SERVER_HOST": "suporte example.com"}, ["holds white space"]),
    ({"ZAV_SERVER_HOST": HOST + ":70000"}, ["port outside"]),
    # key
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-1]}, ["must be 44 characters"]),
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-2] + "=="}, ["not standard base64 of 32 bytes"]),
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-2] + "B="}, ["not standard base64 of 32 bytes"]),
    ({"ZAV_SERVER_KEY": "-" + GOOD_KEY[1:]}, ["not standard base64 of 32 bytes"]),
    # package: a file, a Debian package, the RustDesk client for amd64
    ({"ZAV_CLIENT_PACKAGE": "/nonexistent/rustdesk.deb"}, ["does not exist"]),
    ({"ZAV_CLIENT_PACKAGE": "not-a-deb"}, ["is not a Debian package (no ar archive"]),
    ({"ZAV_CLIENT_PACKAGE": "no-control"}, ["is not a Debian package: dpkg-deb cannot read its control data"]),
    ({"ZAV_CLIENT_PACKAGE": "git-man"},
     ["is not the RustDesk client for amd64", "names the package 'git-man' for the architecture 'all'"]),
    ({"ZAV_CLIENT_PACKAGE": "arm64"}, ["names the package 'rustdesk' for the architecture 'arm64'"]),
    ({"ZAV_CLIENT_PACKAGE": "other-name"}, ["names the package 'rustdesk-beta' for the architecture 'amd64'"]),
]


@pytest.mark.parametrize("changes, messages", REFUSALS)
def test_configure_refuses_bad_settings(tmp_path, packages, changes, messages):
    result = configure(tmp_path / "build", **deployment(packages, **changes))
    assert result.returncode != 0, result.stdout
    for message in messages:
        assert message in said(result)
    assert "Configuring incomplete" in result.stdout
    assert not (tmp_path / "build" / "generated" / "settings" / "deployment_values.h").exists()


def generated(build_dir):
    return (build_dir / "generated" / "settings" / "deployment_values.h").read_text()


@pytest.mark.parametrize("host, warning", [
    (HOST, None),
    # Only a test set-up serves the catalog, the rendezvous server and the
    # relay on one port: such a build is configured, with one line that says so.
    (HOST + ":21116", f"Warning: ZAV_SERVER_HOST '{HOST}:21116' has a port: the catalog, the rendezvous server "
                      "and the relay will all be asked on port 21116, which only a test set-up serves."),
    ("[2001:db8::5]:443", "Warning: ZAV_SERVER_HOST '[2001:db8::5]:443' has a port: the catalog, the rendezvous "
                          "server and the relay will all be asked on port 443, which only a test set-up serves."),
])
def test_configure_accepts_a_deployment(tmp_path, packages, host, warning):
    result = configure(tmp_path / "build", **deployment(packages, ZAV_SERVER_HOST=host))
    assert result.returncode == 0, result.stdout
    assert (f"-- Deployment build: server {host}, client package rustdesk 1.2.3+standin1 (amd64) "
            f"from {packages['standin']}") in said(result)
    assert [line for line in result.stdout.splitlines() if "has a port" in line] == ([warning] if warning else [])
    header = generated(tmp_path / "build")
    assert f'"{host}"' in header and f'"{GOOD_KEY}"' in header
    inputs = (tmp_path / "build" / "manifest_inputs.cmake").read_text()
    assert "set(DEPLOYMENT [[production]])" in inputs
    # A deployment build makes only the installer unless asked for more.
    cache = (tmp_path / "build" / "CMakeCache.txt").read_text()
    assert "ZAV_BUILD_TESTS:BOOL=OFF" in cache and "ZAV_BUILD_BENCH:BOOL=OFF" in cache


@pytest.mark.parametrize("port", [None, "47461"])
def test_no_settings_make_the_test_build_and_configure_says_so(tmp_path, port):
    result = configure(tmp_path / "build", ZAV_TEST_PORT=port, ZAV_BUILD_TESTS="OFF", ZAV_BUILD_BENCH="OFF")
    assert result.returncode == 0, result.stdout
    host = f"localhost:{port or 47443}"
    lines = [line for line in result.stdout.splitlines() if "test build" in line.lower()]
    assert lines == [f"-- Test build: the local test catalog at {host}, the test key and the stand-in client "
                     "package (give ZAV_SERVER_HOST, ZAV_SERVER_KEY and ZAV_CLIENT_PACKAGE for a deployment)"]
    header = generated(tmp_path / "build")
    assert f'"{host}"' in header and f'"{TEST_KEY}"' in header
    assert "set(DEPLOYMENT [[test]])" in (tmp_path / "build" / "manifest_inputs.cmake").read_text()


def read_manifest(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines())


def test_executable_is_static_with_a_manifest():
    described = subprocess.run(["file", str(INSTALLER)], stdout=subprocess.PIPE, text=True).stdout
    assert "statically linked" in described
    dynamic = subprocess.run(["readelf", "-d", str(INSTALLER)], stdout=subprocess.PIPE, text=True).stdout
    assert "There is no dynamic section" in dynamic
    manifest = read_manifest(Path(str(INSTALLER) + ".manifest"))
    assert manifest["deployment"] == "test"
    assert manifest["package_name"] == "rustdesk"
    assert manifest["package_architecture"] == "amd64"
    package = Path(manifest["package_file"])
    assert int(manifest["package_size"]) == package.stat().st_size
    assert manifest["package_sha256"] == hashlib.sha256(package.read_bytes()).hexdigest()
    assert manifest["installer_sha256"] == hashlib.sha256(INSTALLER.read_bytes()).hexdigest()
    for key in ("installer_version", "server_host", "api_base", "server_key", "package_version"):
        assert manifest[key], key


@pytest.mark.long
def test_builds_in_their_own_folders_keep_their_own_settings(tmp_path, packages):
    """The admin's deployment build and the demonstration's build, one after the
    other in both orders, in a copy of this checkout: each installer and
    manifest has its own build's settings, a folder last built with other
    build packages is built afresh, and a deleted manifest is made again.
    The admin's command builds in the Debian 12 root with the root's own
    libcurl; the demonstration's build on this machine with the test
    build's."""
    tree = tmp_path / "checkout"
    copy_checkout(tree)
    env = dict(os.environ)
    for name in NAMES + ("ZAV_TEST_PORT", "ZAV_INSTALLER", "ZAV_CACHE_DIR"):
        env.pop(name, None)
    deployment_build = [str(tree / "scripts" / "build-installer.sh"), "--server-host", HOST,
                        "--server-key", GOOD_KEY, "--client-package", str(packages["standin"])]
    demo_build = [str(tree / "scripts" / "demo.sh"), "--build-only"]
    production = {"deployment": "production", "server_host": HOST, "api_base": f"https://{HOST}",
                  "server_key": GOOD_KEY, "package_file": "/build/package/" + packages["standin"].name}
    test = {"deployment": "test", "server_host": "localhost:47443", "api_base": "https://localhost:47443",
            "server_key": TEST_KEY, "package_file": str(tree / "build-demo" / "standin" / "rustdesk-standin_amd64.deb")}

    def check(folder, expected, other_host):
        installer = tree / folder / "Trovandel_Linux"
        manifest = read_manifest(tree / folder / "Trovandel_Linux.manifest")
        assert {key: manifest[key] for key in expected} == expected
        assert manifest["installer_sha256"] == hashlib.sha256(installer.read_bytes()).hexdigest()
        embedded = installer.read_bytes()
        assert expected["server_host"].encode() in embedded
        assert other_host.encode() not in embedded

    def run(command, **more_env):
        done = subprocess.run(command, cwd=tmp_path, env={**env, **more_env}, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        assert done.returncode == 0, done.stdout
        return done.stdout

    # As if the folder had last been built before the root's last upgrade: the
    # objects of an earlier compiler are not kept, nor a cache that CMake
    # would refuse (it names another source folder).
    stale = tree / "build-deployment"
    (stale / "CMakeFiles").mkdir(parents=True)
    (stale / "CMakeFiles" / "made-by-an-earlier-compiler.o").write_text("")
    (stale / "CMakeCache.txt").write_text("CMAKE_HOME_DIRECTORY:INTERNAL=/somewhere/else\n")
    (stale / "build-packages.stamp").write_text("gcc-12 0:12.1.0-1\n")
    output = run(deployment_build)
    assert "== The compiler or the libraries changed since /build/out was last built: building it afresh" in output
    assert not (stale / "CMakeFiles" / "made-by-an-earlier-compiler.o").exists()
    check("build-deployment", production, "localhost:47443")
    assert "Test build" not in output and f"Deployment build: server {HOST}" in output
    output = run(demo_build, ZAV_CACHE_DIR=str(CACHE))
    check("build-demo", test, HOST)
    assert "Test build: the local test catalog at localhost:47443" in output
    first = hashlib.sha256((tree / "build-deployment" / "Trovandel_Linux").read_bytes()).hexdigest()
    (tree / "build-deployment" / "Trovandel_Linux.manifest").unlink()
    output = run(deployment_build)
    assert "building it afresh" not in output
    check("build-deployment", production, "localhost:47443")
    assert hashlib.sha256((tree / "build-deployment" / "Trovandel_Linux").read_bytes()).hexdigest() == first
    run(demo_build, ZAV_CACHE_DIR=str(CACHE))
    check("build-demo", test, HOST)
