"""The installer built for a catalog whose name only the resolver knows (curl
answers "localhost" by itself, without asking the system), in build-portable/
(or ZAV_PORTABLE_BUILD_DIR), with every setting stated: the test key and the
stand-in client package. test_portability.py uses it; scripts/test.sh runs
this file ahead, beside the test build, so that the build is up to date when
the test comes:

    /usr/bin/python3 tests/booted/portable_build.py
"""

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
if str(HERE.parent / "e2e") not in sys.path:
    sys.path.insert(0, str(HERE.parent / "e2e"))

import harness  # noqa: E402

CATALOG_NAME = "catalog.trovandel.test"
PORT = harness.SERVER_HOST.rsplit(":", 1)[1]


def checked(argv, **options):
    done = subprocess.run(argv, capture_output=True, text=True, **options)
    assert done.returncode == 0, f"{argv} ended {done.returncode}:\n{done.stdout[-3000:]}{done.stderr[-3000:]}"
    return done


def build_named_installer():
    """Configures and builds it (a build that is up to date is left as it is);
    the installer's path."""
    build = Path(os.environ.get("ZAV_PORTABLE_BUILD_DIR", harness.ROOT / "build-portable"))
    package = build / "rustdesk-standin_amd64.deb"
    checked(["/bin/sh", str(harness.ROOT / "packaging" / "standin" / "build-deb.sh"), str(package)])
    checked(["cmake", "-S", str(harness.ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DZAV_DEPLOYMENT=ON", f"-DZAV_SERVER_HOST={CATALOG_NAME}:{PORT}",
             f"-DZAV_SERVER_KEY={harness.SERVER_KEY}", f"-DZAV_CLIENT_PACKAGE={package}", "-DZAV_TEST_PORT=",
             "-DZAV_BUILD_TESTS=OFF", "-DZAV_BUILD_BENCH=OFF"])
    checked(["cmake", "--build", str(build), "--target", "Trovandel_Linux", "-j2"])
    return build / "Trovandel_Linux"


if __name__ == "__main__":
    print(build_named_installer())
