import os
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


@pytest.fixture(autouse=True)
def own_case(request, tmp_path_factory):
    """Each case in namespaces of its own (harness.own_case); a case marked
    on_the_machine in the machine's /tmp and network, one at a time."""
    if os.geteuid() != 0:
        pytest.skip("end-to-end runs need root")
    on_the_machine = request.node.get_closest_marker("on_the_machine") is not None
    with harness.own_case(tmp_path_factory.getbasetemp(), on_the_machine):
        yield


@pytest.fixture(autouse=True)
def rendezvous(request, own_case, tmp_path):
    """The deployment's rendezvous server on the build's port, where the
    installer asks it and the client replica registers: steered by the
    marker rendezvous(**options) (rendezvous_fixture.start_rendezvous), left
    out with rendezvous(absent=True)."""
    marker = request.node.get_closest_marker("rendezvous")
    options = dict(marker.kwargs) if marker else {}
    if options.pop("absent", False):
        yield None
        return
    server = harness.start_rendezvous(tmp_path / "rendezvous", **options)
    yield server
    server.stop()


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
