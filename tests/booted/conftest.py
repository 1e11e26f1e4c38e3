import contextlib
import itertools
import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))

import debian_roots  # noqa: E402
import harness  # noqa: E402
import nspawn_guest  # noqa: E402

GUEST_INSTALLER = nspawn_guest.GUEST_INSTALLER
_names = itertools.count(1)


@pytest.fixture(autouse=True)
def host_ready():
    if os.geteuid() != 0:
        pytest.skip("booted tests need root")
    missing = debian_roots.tool_missing("debootstrap", "systemd-nspawn", "nsenter", "zstd", "strace", "ip", "nft")
    assert missing is None, f"{missing} is not installed (scripts/install-deps.sh test installs it)"


@pytest.fixture(scope="session")
def debian_root(tmp_path_factory):
    """debian_root(suite, packages) -> an unpacked root, one per session and
    kind, made from the cache (and the cache from debootstrap when missing)."""
    unpacked = {}
    base = tmp_path_factory.mktemp("roots")

    def get(suite, packages=debian_roots.BOOT_PACKAGES):
        key = (suite, tuple(packages))
        if key not in unpacked:
            tarball = debian_roots.ensure_tarball(suite, packages, progress=print)
            unpacked[key] = debian_roots.unpack(tarball, base / f"{suite}-{len(unpacked)}")
        return unpacked[key]

    yield get
    for root in unpacked.values():
        debian_roots.remove_tree(root)


@pytest.fixture
def guest_and_catalog(debian_root, tmp_path, tmp_path_factory):
    """guest_and_catalog(suite, **catalog_options) -> (guest, catalog,
    rendezvous): the test catalog on the build's port, the stand-in rendezvous
    server on that port (UDP) and the one below it (TCP), and a booted guest
    with the catalog's CA in its trust store and the installer in /root. All
    end with the test."""
    with contextlib.ExitStack() as stack:

        def start(suite, *, installer=None, apt_cache=False, **catalog_options):
            """installer: the executable to copy in (the test build's by default);
            apt_cache: the guest's downloaded packages are kept on the host
            between tests and runs (debian_roots.apt_archives)."""
            root = debian_root(suite)  # made first, on the machine: it may take a minute
            # The guest shares the case's own network, where the catalog has
            # the build's port; it installs from Debian's mirror (the programs
            # the client's scripts need, the client's dependencies), so that
            # network is routed out to the machine's.
            stack.enter_context(harness.own_case(tmp_path_factory.getbasetemp(), routed=True))
            catalog = harness.start_catalog(tmp_path / "catalog", **catalog_options)
            stack.callback(catalog.stop)
            rendezvous = harness.start_rendezvous(tmp_path / "rendezvous")
            stack.callback(rendezvous.stop)
            name = f"trv-{suite}-{os.getpid()}-{next(_names)}"
            binds = [(debian_roots.apt_archives(suite), "/var/cache/apt/archives")] if apt_cache else []
            guest = stack.enter_context(nspawn_guest.booted(root, name, tmp_path / f"{name}.console", binds=binds))
            nspawn_guest.trust_ca(guest, catalog.ca_path)
            if apt_cache:
                # The `apt` command drops what it downloaded unless told to keep it.
                nspawn_guest.put_file(guest, "/etc/apt/apt.conf.d/99trovandel-keep",
                                      'Binary::apt::APT::Keep-Downloaded-Packages "true";\n')
            nspawn_guest.put_file(guest, GUEST_INSTALLER, (installer or harness.INSTALLER).read_bytes(), "0755")
            return guest, catalog, rendezvous

        yield start

