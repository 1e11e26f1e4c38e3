import os
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402

TECH_USER = "ana"
TECH_PASS = "s3nha&<forte>"
TOTP_SECRET = "JBSWY3DPEHPK3PXP"
TOKEN = "tok-e2e-0123456789"
GROUPS = [
    {"id": 1, "name": "Lojas", "parent_id": 0},
    {"id": 2, "name": "Matriz", "parent_id": 0},
    {"id": 3, "name": "Loja Centro", "parent_id": 1},
    {"id": 4, "name": "Loja Norte", "parent_id": 1},
]


def remove_package_path():
    path = harness.DEB_PATH
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


@pytest.fixture(autouse=True)
def clean_package_path():
    if os.geteuid() != 0:
        pytest.skip("end-to-end runs need root")
    with harness.package_path_lock():
        remove_package_path()
        yield
        remove_package_path()


@pytest.fixture
def catalog_factory(tmp_path):
    """Starts a catalog on the build's port; stopped after the test."""
    started = []

    def start(**options):
        options.setdefault("accounts", [f"{TECH_USER}:{TECH_PASS}"])
        options.setdefault("fixed_token", TOKEN)
        options.setdefault("groups", GROUPS)
        server = harness.start_catalog(tmp_path / f"catalog{len(started)}", **options)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def catalog(catalog_factory):
    return catalog_factory()
