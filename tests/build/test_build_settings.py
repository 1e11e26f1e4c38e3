"""The build's deployment settings are checked at configure time, and the
shipped executable is one static file with a manifest beside it."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
INSTALLER = Path(os.environ.get("ZAV_INSTALLER", ROOT / "build" / "Trovandel_Linux"))

GOOD_KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="


def configure(tmp_path, **settings):
    args = ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DZAV_BUILD_TESTS=OFF",
            "-DZAV_BUILD_BENCH=OFF", f"-DZAV_CACHE_DIR={ROOT / '.cache'}"]
    args += [f"-D{name}={value}" for name, value in settings.items()]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


@pytest.fixture(scope="module")
def not_a_deb(tmp_path_factory):
    path = tmp_path_factory.mktemp("pkg") / "fake.deb"
    path.write_bytes(b"!<arch>\ncontrol.tar.xz  0           0     0     100644  4         `\nabcd")
    return path


@pytest.mark.parametrize("settings, message", [
    ({"ZAV_SERVER_HOST": ""}, "ZAV_SERVER_HOST is empty"),
    ({"ZAV_SERVER_HOST": "https://suporte.example.com"}, "holds a scheme"),
    ({"ZAV_SERVER_HOST": "suporte.example.com/api"}, "holds a path"),
    ({"ZAV_SERVER_HOST": "tec@suporte.example.com"}, "holds user info"),
    ({"ZAV_SERVER_HOST": "suporte example.com"}, "holds white space"),
    ({"ZAV_SERVER_HOST": "suporte.example.com:70000"}, "port outside"),
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-1]}, "must be 44 characters"),
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-2] + "=="}, "not standard base64 of 32 bytes"),
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-2] + "B="}, "not standard base64 of 32 bytes"),
    ({"ZAV_SERVER_KEY": "-" + GOOD_KEY[1:]}, "not standard base64 of 32 bytes"),
    ({"ZAV_CLIENT_PACKAGE": "/nonexistent/rustdesk.deb"}, "does not exist"),
    ({"ZAV_CLIENT_PACKAGE": "NOT_A_DEB"}, "is not a Debian package"),
])
def test_configure_refuses_bad_settings(tmp_path, not_a_deb, settings, message):
    settings = {k: (str(not_a_deb) if v == "NOT_A_DEB" else v) for k, v in settings.items()}
    result = configure(tmp_path, **settings)
    assert result.returncode != 0
    assert message in " ".join(result.stdout.split())  # CMake wraps long messages


def test_configure_accepts_a_deployment(tmp_path):
    package = ROOT / "build" / "standin" / "rustdesk-standin_amd64.deb"
    result = configure(tmp_path, ZAV_SERVER_HOST="suporte.example.com:21114", ZAV_SERVER_KEY=GOOD_KEY,
                       ZAV_CLIENT_PACKAGE=package)
    assert result.returncode == 0, result.stdout


def test_executable_is_static_with_a_manifest():
    described = subprocess.run(["file", str(INSTALLER)], stdout=subprocess.PIPE, text=True).stdout
    assert "statically linked" in described
    dynamic = subprocess.run(["readelf", "-d", str(INSTALLER)], stdout=subprocess.PIPE, text=True).stdout
    assert "There is no dynamic section" in dynamic
    manifest = dict(line.split("=", 1) for line in
                    Path(str(INSTALLER) + ".manifest").read_text().splitlines())
    assert manifest["package_name"] == "rustdesk"
    assert manifest["package_architecture"] == "amd64"
    package = ROOT / "build" / "standin" / "rustdesk-standin_amd64.deb"
    assert int(manifest["package_size"]) == package.stat().st_size
    for key in ("installer_version", "server_host", "api_base", "server_key", "package_version",
                "package_sha256", "installer_sha256"):
        assert manifest[key], key
