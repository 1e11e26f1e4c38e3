"""A hostile or broken catalog: absurd nesting, huge bodies, bytes that are not
UTF-8, bodies cut short or reset, a server that never answers, certificates
that must be refused. Each ends in the line its step prints, with a reason;
never a crash; and the installer's memory stays in proportion to the reply."""

import base64
import contextlib
import json
import os
import resource
import signal
import socket
import subprocess
import time

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ALIAS, INSTALLER, MIB, RETRY, ROLE_MENU, SANITIZED, SIGNED_IN, STANDINS, banner, check_memory,
                     fail, group_menu, login, measured_run, ok, registered, step1_ok, step2_ok, step3_ok, step4_ok,
                     warn)
from transcripts import ending

BIG = 200 * MIB
MILLION = 1_000_000
SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
HEAD = banner() + login() + SIGNED_IN + ALIAS
STEPS_1_TO_4 = step1_ok() + step2_ok() + step3_ok() + step4_ok()
NO_GROUPS = warn("Falha ao carregar grupos. Prosseguindo sem grupo.")
API_ERROR = ("Registro no catálogo", False, "erro na API")


def limit_address_space(limit):
    """A child that would take more memory than limit fails instead of taking the machine."""
    def limit_child():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return limit_child


def b64(data):
    return base64.b64encode(data).decode()


@pytest.mark.parametrize("reply, body_bytes", [
    pytest.param({"action": "nested", "depth": MILLION}, MILLION, id="million-open-brackets"),
    pytest.param({"action": "nested", "depth": MILLION, "closed": True}, 2 * MILLION, id="million-closed-brackets"),
    pytest.param({"action": "huge", "bytes": BIG, "fill": "x"}, BIG, id="200MB-not-json", marks=pytest.mark.big),
    pytest.param({"body_b64": b64(b'[{"id":1,\xff"name":"A","parent_id":0}]')}, 40, id="invalid-utf8-between-tokens"),
    pytest.param({"action": "drop_mid_body", "body": '[{"id":1,"name":"A","parent_id":0}]', "cut_after": 9}, 40,
                 id="cut-short"),
    pytest.param({"action": "reset_mid_body", "body": '[{"id":1,"name":"A","parent_id":0}]', "cut_after": 9}, 40,
                 id="reset-mid-body"),
])
def test_broken_group_list_goes_on_without_group(tmp_path, catalog_factory, reply, body_bytes):
    catalog = catalog_factory(script={"GET /api/groups": [reply]})
    run, peak = measured_run(tmp_path, SIGN_IN + "PDV-01\n0\n\n", catalog)
    assert run.returncode == 0
    assert run.out == (HEAD + NO_GROUPS + ROLE_MENU + STEPS_1_TO_4
                       + ending(ok("Registrado no catálogo"), registered()))
    check_memory(peak, body_bytes, 3)


@pytest.mark.big
def test_200MB_group_list_is_read_whole(tmp_path, catalog_factory):
    # Well-formed: one group whose name takes the whole body, under a parent
    # that does not exist, so it is read but never offered.
    prefix = '[{"id":1,"name":"Matriz","parent_id":0},{"id":2,"parent_id":99,"name":"'
    reply = {"action": "huge", "bytes": BIG, "prefix": prefix, "fill": "Grupo ", "suffix": '"}]'}
    catalog = catalog_factory(script={"GET /api/groups": [reply]})
    run, peak = measured_run(tmp_path, SIGN_IN + "PDV-01\n1\n0\n\n", catalog)
    assert run.returncode == 0
    assert run.out == (HEAD + group_menu(["Matriz"]) + ROLE_MENU + STEPS_1_TO_4
                       + ending(ok("Registrado no grupo: Matriz"), registered("Matriz")))
    check_memory(peak, BIG, 4)


def test_group_names_that_are_not_utf8_are_mended(tmp_path, catalog_factory):
    body = (b'[{"id":1,"name":"Loja \xff\xfe Centro","parent_id":0},'
            b'{"id":2,"name":"Surrogate \xed\xa0\x80 overlong \xc0\xaf \\ud800 end","parent_id":0}]')
    catalog = catalog_factory(script={"GET /api/groups": [{"body_b64": b64(body)}]})
    run, _ = measured_run(tmp_path, SIGN_IN + "PDV-01\n1\n0\n\n", catalog)
    mended = "Loja \ufffd\ufffd Centro"
    other = "Surrogate \ufffd\ufffd\ufffd overlong \ufffd\ufffd \ufffd end"
    assert run.out == (HEAD + group_menu([mended, other]) + ROLE_MENU + STEPS_1_TO_4
                       + ending(ok("Registrado no grupo: " + mended), registered(mended)))
    # The catalog gets well-formed UTF-8 back.
    assert catalog.devices()[-1]["group_name"] == mended


@pytest.mark.big
@pytest.mark.skipif(SANITIZED, reason="needs an address-space limit, which sanitizer builds cannot run under")
def test_200MB_of_tiny_values_is_refused_within_bounds(tmp_path, catalog_factory):
    # [0,0,0,...]: two bytes per value. The limit on the child's address
    # space keeps a reader without bounds from taking the machine.
    values = BIG // 2
    reply = {"action": "huge", "bytes": 1 + 2 * values + 2, "prefix": "[", "fill": "0,", "suffix": "0]"}
    catalog = catalog_factory(script={"GET /api/groups": [reply]})
    run, peak = measured_run(tmp_path, SIGN_IN + "PDV-01\n0\n\n", catalog, limit_address_space(2 << 30))
    assert run.returncode == 0
    assert run.out == (HEAD + NO_GROUPS + ROLE_MENU + STEPS_1_TO_4
                       + ending(ok("Registrado no catálogo"), registered()))
    check_memory(peak, BIG, 3)


@pytest.mark.parametrize("reply, reason, body_bytes", [
    pytest.param({"action": "nested", "depth": MILLION, "closed": True}, "resposta inválida", 2 * MILLION,
                 id="million-brackets"),
    pytest.param({"body": '{"data":"' + "[" * MILLION + "]" * MILLION + '"}'}, "address book inválido",
                 2 * MILLION, id="million-brackets-in-data"),
    pytest.param({"action": "huge", "bytes": BIG, "fill": "{"}, "resposta inválida", BIG, id="200MB-not-json",
                 marks=pytest.mark.big),
    pytest.param({"body_b64": b64(b'{"data":"{}"}\xff')}, "resposta inválida", 14, id="invalid-utf8-after-value"),
    pytest.param({"action": "drop_mid_body", "body": '{"data":"{\\"peers\\":[]}"}', "cut_after": 9},
                 "transfer closed with 16 bytes remaining to read", 25, id="cut-short"),
    pytest.param({"action": "reset_mid_body", "body": '{"data":"{\\"peers\\":[]}"}', "cut_after": 9},
                 "Recv failure: Connection reset by peer", 25, id="reset-mid-body"),
])
def test_broken_address_book_is_never_written(tmp_path, catalog_factory, reply, reason, body_bytes):
    catalog = catalog_factory(script={"GET /api/ab": [reply]})
    run, peak = measured_run(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", catalog)
    assert run.returncode == 0
    assert run.out == (HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + STEPS_1_TO_4
                       + ending(warn("Erro ao ler address book: " + reason), API_ERROR))
    assert [r["path"] for r in catalog.requests()][-1] == "/api/ab"
    assert catalog.address_book() is None and catalog.devices() == []
    check_memory(peak, body_bytes, 3)


@pytest.mark.big
def test_200MB_address_book_is_read_whole(tmp_path, catalog_factory):
    # Well-formed, and this machine is already in it, so nothing is written back.
    prefix = '{"data":"{\\"peers\\":[{\\"id\\":\\"123456789\\"}],\\"note\\":\\"'
    reply = {"action": "huge", "bytes": BIG, "prefix": prefix, "fill": "nota ", "suffix": '\\"}"}'}
    catalog = catalog_factory(script={"GET /api/ab": [reply]})
    run, peak = measured_run(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", catalog)
    assert run.out == (HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + STEPS_1_TO_4
                       + ending(ok("Dispositivo já estava no catálogo") + ok("Registrado no catálogo"),
                                registered()))
    assert catalog.address_book() is None and len(catalog.devices()) == 1
    check_memory(peak, BIG, 4)


@pytest.mark.big
@pytest.mark.parametrize("path, lines, record", [
    # A scripted reply stores nothing: the book read back lacks the machine.
    ("/api/ab", warn("Address book não confirmado após gravação") + ok("Registrado no catálogo"),
     ("Registro no catálogo", False, "address book não salvo")),
    ("/api/peers/update", ok("Registrado no catálogo"), registered()),
])
def test_200MB_reply_to_a_write_is_drained_not_kept(tmp_path, catalog_factory, path, lines, record):
    # Only the status of a write counts: its body is read and thrown away as
    # it arrives, so memory stays flat, and the connection carries on.
    catalog = catalog_factory(script={"POST " + path: [{"action": "huge", "bytes": BIG, "fill": "x"}]})
    run, peak = measured_run(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", catalog)
    assert run.out == (HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + STEPS_1_TO_4 + ending(lines, record))
    requests = catalog.requests()
    huge = [i for i, r in enumerate(requests) if r["method"] == "POST" and r["path"] == path][0]
    assert [r["path"] for r in requests][-2:] == ["/api/ab", "/api/peers/update"]
    # One connection, before the huge reply and after it.
    assert {r["conn"] for r in requests[huge - 1:]} == {requests[huge]["conn"]}
    check_memory(peak, BIG, 0)


def test_address_book_text_that_is_not_utf8_is_written_back_mended(tmp_path, catalog_factory):
    book = b'{"peers":[{"id":"1","alias":"Caixa \xff","x":"\xc3"}],"note":"\xed\xa0\x80"}'
    reply = b'{"data":"' + book.replace(b'"', b'\\"') + b'"}'
    catalog = catalog_factory(ab=reply)
    run, _ = measured_run(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", catalog)
    assert run.out.endswith(ending(ok("Registrado no catálogo"), registered()))
    stored = json.loads(catalog.address_book())
    assert stored["peers"][0] == {"id": "1", "alias": "Caixa \ufffd", "x": "\ufffd"}
    assert stored["note"] == "\ufffd" * 3
    assert [p["id"] for p in stored["peers"]] == ["1", "123456789"]


@pytest.mark.parametrize("cert, reason", [
    ("expired", "SSL certificate problem: certificate has expired"),
    ("wronghost", "SSL: no alternative certificate subject name matches target host name 'localhost'"),
    ("selfsigned", "SSL certificate problem: self-signed certificate"),
])
def test_certificates_that_must_be_refused(tmp_path, catalog_factory, cert, reason):
    catalog = catalog_factory(cert=cert)
    run, _ = measured_run(tmp_path, SIGN_IN + "N\n", catalog)
    assert run.returncode == 0
    assert run.out == banner() + login() + fail("Credenciais inválidas: " + reason) + RETRY
    assert catalog.requests() == []


def test_server_that_never_answers_is_waited_for_until_sigint(tmp_path, catalog_factory):
    catalog = catalog_factory(script={"POST /api/login": [{"action": "hang"}]})
    env = {"PATH": str(STANDINS), "STANDIN_DIR": str(tmp_path), "HOME": "/root", "USER": "tecnico",
           "SSL_CERT_FILE": str(catalog.ca_path)}
    proc = subprocess.Popen([str(INSTALLER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        proc.stdin.write(SIGN_IN.encode())
        proc.stdin.flush()
        catalog.wait_for_requests(1)
        # No limit on the wait for a reply: still waiting well after the request went out.
        time.sleep(3)
        assert proc.poll() is None
        proc.send_signal(signal.SIGINT)
        out = proc.stdout.read()
        assert proc.wait(timeout=10) == 128 + signal.SIGINT
    finally:
        proc.stdin.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert out.decode() == banner() + login() + "\n"


@contextlib.contextmanager
def silent_listener(port):
    """Accepts TCP connections on the catalog's port and never says a word."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    try:
        yield server
    finally:
        server.close()


def test_server_that_accepts_but_never_starts_tls_is_given_up(tmp_path, catalog_factory):
    # The TLS handshake has 10 seconds; nothing else is limited.
    catalog = catalog_factory()
    port = catalog.port
    catalog.stop()
    with silent_listener(port):
        run, _ = measured_run(tmp_path, SIGN_IN + "N\n", catalog)
    assert run.returncode == 0
    assert run.out == (banner() + login() + fail("Credenciais inválidas: TLS handshake timed out after 10 seconds")
                       + RETRY)
