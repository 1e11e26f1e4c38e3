"""The address book against a catalog that keeps it the way the servers in
use do (--strict-ab): entries deleted before the posted ones are inserted,
seven members read by name, no transaction. Nothing stored may be lost, and
a write the catalog refused, or answered 200 and did not keep, is never
reported as a success."""

import json
import subprocess

import pytest

from conftest import TECH_PASS, TECH_USER
from catalog_fixture import PYTHON
from harness import (MIB, SERVER_HOST, SERVER_KEY, check_memory, measured_run, ok, registered, run_installer, warn)
from transcripts import ending

SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
ANSWERS = SIGN_IN + "PDV-01\n0\n0\n\n"  # no group, no role
RD_ID = "123456789"
NOT_SAVED = ("Registro no catálogo", False, "address book não salvo")

# Entries as the desktop client writes them: all seven members, empty texts included.
STORED = {
    "tags": ["Loja"],
    "peers": [
        {"id": "402211876", "username": "", "hostname": "", "alias": "", "platform": "", "tags": [],
         "hash": ""},
        {"id": "987654321", "username": "bob", "hostname": "srv-02", "alias": "Caixa São Paulo <1> & \"2\"",
         "platform": "Linux", "tags": ["Loja"], "hash": "9tbwrR2ElHq5mdiOuzmbY0XI9kDQ8s6W1kJrtkuSs4c="},
    ],
    "tag_colors": "{\"Loja\": 4288585374}",
}


def served(book):
    """The book's text as the strict catalog serves it (and stores it in ab.json)."""
    peers = [dict(p, tags=p["tags"] or [""]) for p in book["peers"]]
    return json.dumps({"tags": book["tags"], "peers": peers, "tag_colors": book["tag_colors"]})


def new_entry_text():
    hostname = open("/proc/sys/kernel/hostname").read().strip()
    return json.dumps({"id": RD_ID, "username": "tecnico", "hostname": hostname, "alias": "PDV-01",
                       "platform": "Linux", "tags": [], "hash": "", "rd_server": SERVER_HOST,
                       "rd_relay": SERVER_HOST, "rd_key": SERVER_KEY}, separators=(",", ":"))


def ab_requests(catalog):
    """The requests of step 5, with the "data" text of each address-book write."""
    out = []
    for r in catalog.requests():
        if r["path"] in ("/api/ab", "/api/peers/update"):
            data = json.loads(r["body"])["data"] if r["path"] == "/api/ab" and r["method"] == "POST" else None
            out.append((r["method"], r["path"], data))
    return out


@pytest.fixture
def strict_catalog(catalog_factory):
    def start(script=None):
        return catalog_factory(strict_ab=True, ab={"data": json.dumps(STORED)}, script=script)
    return start


def test_complete_run_keeps_every_stored_entry(tmp_path, strict_catalog):
    catalog = strict_catalog()
    before = served(STORED)
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    # The write is read back; served reshaped (no server settings, other
    # spacing and escapes), it holds by ID, and nothing more is said.
    assert run.out.endswith(ending(ok("Registrado no catálogo"), registered()))
    # Written back as read, byte for byte, with this machine after the last entry.
    [read, (method, path, written), read_back, device] = ab_requests(catalog)
    assert (read[:2], method, path, read_back[:2], device[:2]) == (
        ("GET", "/api/ab"), "POST", "/api/ab", ("GET", "/api/ab"), ("POST", "/api/peers/update"))
    assert written == before.replace('}], "tag_colors"', "}," + new_entry_text() + '], "tag_colors"', 1)
    # The catalog took every entry, the new one with the members it keeps.
    stored = json.loads(catalog.address_book())
    assert stored["peers"][:-1] == json.loads(before)["peers"]
    assert stored["peers"][-1] == {"id": RD_ID, "username": "tecnico", "hostname": json.loads(new_entry_text())[
        "hostname"], "alias": "PDV-01", "platform": "Linux", "tags": [""], "hash": ""}
    assert (stored["tags"], stored["tag_colors"]) == (STORED["tags"], STORED["tag_colors"])


def test_refused_write_after_deletion_puts_the_book_back(tmp_path, strict_catalog):
    catalog = strict_catalog(script={"POST /api/ab": [{"action": "clear_ab"}]})
    before = served(STORED)
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out.endswith(ending(warn("Erro ao salvar no catálogo (status 500)")
                                   + warn("Address book restaurado como estava")
                                   + ok("Registrado no catálogo"), NOT_SAVED))
    assert "INSTALAÇÃO COM AVISOS" in run.out
    steps = ab_requests(catalog)
    # The book put back is read back too.
    assert [s[:2] for s in steps] == [("GET", "/api/ab"), ("POST", "/api/ab"), ("GET", "/api/ab"),
                                      ("POST", "/api/ab"), ("GET", "/api/ab"), ("POST", "/api/peers/update")]
    # The book of the first read, sent back exactly as it came.
    assert steps[3][2] == before
    assert catalog.address_book() == before
    assert len(catalog.devices()) == 1


def test_refused_write_without_deletion_is_not_followed_by_a_write(tmp_path, strict_catalog):
    catalog = strict_catalog(script={"POST /api/ab": [{"status": 500, "body": '{"error":"database is locked"}'}]})
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out.endswith(ending(warn("Erro ao salvar no catálogo (status 500)")
                                   + ok("Address book conferido: nenhuma entrada perdida")
                                   + ok("Registrado no catálogo"), NOT_SAVED))
    assert [s[:2] for s in ab_requests(catalog)] == [("GET", "/api/ab"), ("POST", "/api/ab"), ("GET", "/api/ab"),
                                                     ("POST", "/api/peers/update")]
    assert catalog.address_book() is None  # never changed
    assert len(catalog.devices()) == 1


GET, POST, DEVICE = ("GET", "/api/ab"), ("POST", "/api/ab"), ("POST", "/api/peers/update")
NOT_HELD = warn("Address book não confirmado após gravação")


@pytest.mark.parametrize("reply, lines, steps, record", [
    # Answered 200, stored nothing: nothing was lost, so nothing is written again.
    pytest.param({"action": "ignore_ab"},
                 NOT_HELD + ok("Address book conferido: nenhuma entrada perdida") + ok("Registrado no catálogo"),
                 [GET, POST, GET, DEVICE], NOT_SAVED, id="stored-nothing"),
    # Answered 200 after emptying the book, as a server whose SQL broke on an apostrophe.
    pytest.param({"action": "clear_ab", "status": 200, "body": ""},
                 NOT_HELD + warn("Address book restaurado como estava") + ok("Registrado no catálogo"),
                 [GET, POST, GET, POST, GET, DEVICE], NOT_SAVED, id="emptied"),
    # Answered 200, kept this machine but dropped a stored entry.
    pytest.param({"action": "alter_ab", "drop_ids": ["402211876"]},
                 NOT_HELD + warn("Address book restaurado como estava") + ok("Registrado no catálogo"),
                 [GET, POST, GET, POST, GET, DEVICE], NOT_SAVED, id="dropped-entries"),
    # Answered 200 {"error":...} after deleting: the body of a write is not read, the book is.
    pytest.param({"action": "clear_ab", "status": 200},
                 NOT_HELD + warn("Address book restaurado como estava") + ok("Registrado no catálogo"),
                 [GET, POST, GET, POST, GET, DEVICE], NOT_SAVED, id="error-body"),
])
def test_write_answered_200_counts_only_when_read_back(tmp_path, strict_catalog, reply, lines, steps, record):
    catalog = strict_catalog(script={"POST /api/ab": [reply]})
    before = served(STORED)
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out.endswith(ending(lines, record))
    assert "INSTALAÇÃO COM AVISOS" in run.out
    sent = ab_requests(catalog)
    assert [s[:2] for s in sent] == steps
    if len(steps) > 4:
        # Put back: the first read's book, exactly as it came, and the catalog holds it again.
        assert sent[3][2] == before
        assert catalog.address_book() == before
    else:
        assert catalog.address_book() is None  # never changed
    assert len(catalog.devices()) == 1


def test_failed_read_reported_with_status_200_writes_nothing(tmp_path, strict_catalog):
    catalog = strict_catalog(script={"GET /api/ab": [{"body": '{"error":"banco indisponível"}'}]})
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path)
    assert run.out.endswith(ending(warn("Erro ao ler address book: resposta com erro"),
                                   ("Registro no catálogo", False, "erro na API")))
    assert [s[:2] for s in ab_requests(catalog)] == [("GET", "/api/ab")]
    assert catalog.address_book() is None and catalog.devices() == []


# Writes the reply of a book of N entries (about 300 bytes each) to argv[2],
# and the book the catalog must hold afterwards, with the entry argv[4]
# added, to argv[3]. Run as its own process, so that the test's process
# (whose peak every installer it starts would carry) stays small.
MAKE_BOOK = r"""
import json, sys
n, reply, expected, entry = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
entries = ",".join(
    '{"id":"%d","username":"usuario%d","hostname":"pc-%06d","alias":"Loja %d Caixa %d Centro",'
    '"platform":"Windows","tags":["Office","VIP"],"hash":"UNhY4JhezH9gQYqvDMWrWH9CwlcKiECVqejMrND2VFw=",'
    '"note":"kept by other tools and scripts of the deployment, as written"}'
    % (200000000 + k, k % 977, k, k % 300, k % 7) for k in range(n))
head, tail = '{"tags":["Office","VIP"],"peers":[', '],"tag_colors":"{\\"Office\\":4288585374}"}'
with open(reply, "w") as f:
    f.write(json.dumps({"data": head + entries + tail}, separators=(",", ":")))
with open(expected, "w") as f:
    f.write(head + entries + "," + entry + tail)
"""


@pytest.mark.slow
@pytest.mark.big
def test_million_entry_book_is_written_back_whole(tmp_path, catalog_factory):
    reply, expected = tmp_path / "reply.json", tmp_path / "expected.json"
    subprocess.run([PYTHON, "-c", MAKE_BOOK, "1000000", str(reply), str(expected), new_entry_text()], check=True)
    catalog = catalog_factory(ab=reply)
    run, peak = measured_run(tmp_path, ANSWERS, catalog)
    assert run.out.endswith(ending(ok("Registrado no catálogo"), registered()))
    # Byte for byte, without reading 300 MB into this process.
    assert subprocess.run(["cmp", "-s", str(expected), str(catalog.state_dir / "ab.json")]).returncode == 0
    print(f"book of {expected.stat().st_size / MIB:.0f} MiB written back whole")
    check_memory(peak, reply.stat().st_size, 3)
