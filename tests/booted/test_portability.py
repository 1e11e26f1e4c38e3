"""The static installer on an older Debian (bullseye, glibc 2.31) whose
nsswitch.conf names look-up modules that exist only as shared objects: it must
resolve the catalog's name, sign in and never load a shared library.

The catalog's name is not in /etc/hosts: the "files" source misses, so a
resolver that follows nsswitch.conf would next try to load mdns4_minimal;
the name is answered by DNS (a server of the test's own)."""

import re
import subprocess

import pytest

import debian_roots
import harness
import portable_build
import tiny_dns
from catalog_fixture import ensure_certs, running_catalog
from harness import ALIAS, SIGNED_IN, banner, fail, group_menu, login
from nspawn_guest import HANG_GUARD, HOST_PATH

CATALOG_NAME = portable_build.CATALOG_NAME
DNS_ADDRESS = "127.83.77.1"  # a loopback address of the test's own
NSSWITCH = """\
passwd:         files systemd hesiod
group:          files systemd hesiod
shadow:         files
hosts:          files mdns4_minimal [NOTFOUND=return] dns myhostname
networks:       files
protocols:      db files
services:       db files hesiod
ethers:         db files
rpc:            db files
netgroup:       nis
"""
GROUPS = [{"id": 1, "name": "Lojas", "parent_id": 0}, {"id": 2, "name": "Matriz", "parent_id": 0}]
OPENED = re.compile(r'\b(?:open|openat|openat2)\((?:AT_FDCWD, |\d+, )?"((?:[^"\\]|\\.)*)"')
SHARED_OBJECT = re.compile(r"\.so(\.[0-9]+)*$|/ld\.so\.|/gconv/")
ENV = {"PATH": HOST_PATH, "HOME": "/root", "USER": "root", "LANG": "C"}  # and no SSL_CERT_*


@pytest.fixture(scope="module")
def named_installer():
    return portable_build.build_named_installer()


def opened_paths(strace_lines):
    return [m.group(1) for line in strace_lines for m in OPENED.finditer(line)]


def prepare_chroot(root, installer, ca_path):
    debian_roots.copy_into(root, "/etc/hosts", debian_roots.HOSTS.encode())
    debian_roots.copy_into(root, "/etc/resolv.conf", f"nameserver {DNS_ADDRESS}\n".encode())
    debian_roots.copy_into(root, "/etc/nsswitch.conf", NSSWITCH.encode())
    debian_roots.copy_into(root, "/usr/local/share/ca-certificates/trovandel-test-ca.crt", ca_path.read_bytes())
    debian_roots.copy_into(root, "/root/Trovandel_Linux", installer.read_bytes(), 0o755)
    portable_build.checked(["chroot", str(root), "update-ca-certificates"], env=ENV)


def run_traced(root, log):
    """The installer in the chroot under strace; its own mount namespace gives
    the chroot a /proc that goes away with it."""
    return subprocess.run(
        ["strace", "-f", "-qq", "-o", str(log), "-e", "trace=execve,open,openat,openat2",
         "unshare", "--mount", "--propagation", "private", "--",
         "sh", "-c", 'mount -t proc proc "$1/proc" && exec chroot "$1" /root/Trovandel_Linux', "sh", str(root)],
        input=b"tecnico\nsenha123\nPDV-01\n", stdout=subprocess.PIPE, env=ENV, timeout=HANG_GUARD)


@pytest.mark.long
def test_bullseye_resolves_signs_in_and_loads_no_shared_object(named_installer, tmp_path):
    certs = ensure_certs()
    tarball = debian_roots.ensure_tarball("bullseye", debian_roots.PORTABILITY_PACKAGES, progress=print)
    root = debian_roots.unpack(tarball, tmp_path / "bullseye")
    try:
        prepare_chroot(root, named_installer, certs / "ca.crt")
        glibc = portable_build.checked(["chroot", str(root), "ldd", "--version"], env=ENV).stdout
        # Namespaces of its own (harness.own_case): the catalog's port and the
        # resolver's address are this test's alone.
        with harness.own_case(tmp_path), tiny_dns.serving(DNS_ADDRESS, CATALOG_NAME, "127.0.0.1") as questions, \
                running_catalog(tmp_path / "catalog", accounts=["tecnico:senha123"], groups=GROUPS,
                                # The server presents the certificate for the catalog's name.
                                extra_args=["--cert", str(certs / "named.crt"), "--key", str(certs / "named.key")]
                                ) as catalog:
            done = run_traced(root, tmp_path / "strace.log")
            requests = catalog.requests()
    finally:
        debian_roots.remove_tree(root)

    assert glibc.splitlines()[0].endswith(" 2.31")
    assert done.returncode == 2  # input ended at the group menu, as the answers did
    assert done.stdout.decode() == (banner() + login() + SIGNED_IN + ALIAS + group_menu(["Lojas", "Matriz"])
                                    + fail("Entrada encerrada antes do fim das perguntas: nada foi instalado."))
    assert [(r["method"], r["path"]) for r in requests] == [("POST", "/api/login"), ("GET", "/api/groups")]
    assert (CATALOG_NAME, tiny_dns.TYPE_A) in questions

    trace = (tmp_path / "strace.log").read_text().splitlines()
    started = [i for i, line in enumerate(trace) if re.search(r'execve\("/root/Trovandel_Linux", .*= 0$', line)]
    assert len(started) == 1, "the installer's start is not in the trace"
    before, after = trace[:started[0]], trace[started[0] + 1:]
    # The dynamically linked chroot command shows that the trace sees loads.
    assert any(SHARED_OBJECT.search(p) for p in opened_paths(before))
    assert [p for p in opened_paths(after) if SHARED_OBJECT.search(p)] == []
    assert {"/etc/hosts", "/etc/resolv.conf"} <= set(opened_paths(after)), "not looked up through files, then dns"
    assert not any("execve(" in line for line in after), "the installer started a program"
