"""Self-test of the catalog test server: run with /usr/bin/python3 -m pytest."""

import base64
import http.client
import json
import socket
import ssl
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import catalog_fixture as cf  # noqa: E402

TOTP_SECRET = "JBSWY3DPEHPK3PXP"
ACCOUNTS = ["ana:s3nha", "bia:pa:ss:" + TOTP_SECRET]
TOKEN = "tok-0123"


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return cf.ensure_certs(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def start(tmp_path, certs):
    servers = []

    def starter(**options):
        options.setdefault("port", 0)
        options.setdefault("cert_dir", certs)
        server = cf.start_catalog(tmp_path / ("state%d" % len(servers)), **options)
        servers.append(server)
        return server

    yield starter
    for server in servers:
        server.stop()


def connect(server, timeout=10):
    ctx = ssl.create_default_context(cafile=str(server.ca_path))
    return http.client.HTTPSConnection("localhost", server.port, context=ctx, timeout=timeout)


def call(conn, method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if token is not None:
        headers["Authorization"] = "Bearer " + token
    if body is not None and not isinstance(body, bytes):
        body = json.dumps(body).encode()
    conn.request(method, path, body=body, headers=headers)
    reply = conn.getresponse()
    return reply.status, reply.read()


def login_body(user, password, code=None):
    body = {"password": password, "username": user}
    if code is not None:
        body["totp_code"] = code
    return body


@pytest.mark.parametrize("user,password,code,status,reply", [
    ("ana", "s3nha", None, 200, "token"),
    ("ana", "S3NHA", None, 401, {"error": "invalid username or password"}),
    ("zed", "s3nha", None, 401, {"error": "invalid username or password"}),
    ("bia", "pa:ss", None, 200, {"require_totp": True}),
    ("bia", "pa:ss", "", 200, {"require_totp": True}),
    ("bia", "pa:ss", "000000", 401, {"error": "invalid code"}),
    ("bia", "pa:ss", "424242", 200, "token"),
    ("bia", "wrong", "424242", 401, {"error": "invalid username or password"}),
])
def test_login(start, user, password, code, status, reply):
    server = start(accounts=ACCOUNTS, totp_code="424242")
    got_status, got = call(connect(server), "POST", "/api/login", login_body(user, password, code))
    assert got_status == status
    got = json.loads(got)
    if reply == "token":
        assert got["type"] == "access_token" and len(got["access_token"]) >= 16
        # The issued token opens the other endpoints.
        assert call(connect(server), "GET", "/api/groups", token=got["access_token"])[0] == 200
    else:
        assert got == reply


def test_login_with_clock_code_and_logs_no_secrets(start):
    server = start(accounts=ACCOUNTS)
    code = subprocess.run([cf.PYTHON, str(cf.SERVER), "totp", TOTP_SECRET],
                          check=True, capture_output=True, text=True).stdout.strip()
    status, body = call(connect(server), "POST", "/api/login", login_body("bia", "pa:ss", code))
    assert status == 200
    token = json.loads(body)["access_token"]
    log = server.log()
    assert "bia" in log and "s3nha" not in log and "pa:ss" not in log
    assert TOTP_SECRET not in log and code not in log and token not in log


@pytest.mark.parametrize("dialect, asked", [
    ("tfa_check", {"type": "tfa_check", "tfa_type": "totp"}),
    ("email_check:tfa_check", {"type": "email_check", "tfa_type": "tfa_check"}),
    ("email_check", {"type": "email_check"}),
    ("email_check:email_check", {"type": "email_check", "tfa_type": "email_check"}),
])
def test_second_factor_dialects(start, dialect, asked):
    server = start(accounts=ACCOUNTS, totp_code="424242", second_factor=dialect)
    conn = connect(server)
    checked = "tfaCode" if "tfa_check" in dialect else "verificationCode"
    other = "verificationCode" if checked == "tfaCode" else "tfaCode"

    def ask():
        status, body = call(conn, "POST", "/api/login", login_body("bia", "pa:ss"))
        reply = json.loads(body)
        secret = reply.pop("secret")
        assert (status, reply) == (200, asked) and len(secret) >= 16
        return secret

    def send(secret, code, **changes):
        body = dict({"secret": secret, "type": "email_code", "username": "bia", checked: code}, **changes)
        status, reply = call(conn, "POST", "/api/login", body)
        return status, json.loads(reply)

    secret = ask()
    assert send(secret, "000000") == (401, {"error": "invalid code"})
    # The code in the member this dialect does not check is no code.
    assert send(secret, None, **{other: "424242"}) == (401, {"error": "invalid code"})
    assert send(secret, "424242", type="tfa_code") == (400, {"error": "type must be email_code"})
    assert send(secret, "424242", username="ana") == (401, {"error": "invalid session"})
    # A wrong code leaves the session open; the right one spends it.
    status, reply = send(secret, "424242")
    assert status == 200 and reply["type"] == "access_token"
    assert call(conn, "GET", "/api/groups", token=reply["access_token"])[0] == 200
    assert send(secret, "424242") == (401, {"error": "invalid session"})
    # The code beside the password, as the first dialect sends it, is not taken.
    status, body = call(conn, "POST", "/api/login", login_body("bia", "pa:ss", "424242"))
    assert status == 200 and "access_token" not in json.loads(body)
    # A fixed session secret, for tests that compare requests byte for byte.
    fixed = start(accounts=ACCOUNTS, totp_code="424242", second_factor=dialect, code_secret="s<&>")
    status, body = call(connect(fixed), "POST", "/api/login", login_body("bia", "pa:ss"))
    assert (status, json.loads(body)) == (200, dict(asked, secret="s<&>"))
    # Accounts without a secret, and wrong passwords, as before.
    status, body = call(conn, "POST", "/api/login", login_body("ana", "s3nha"))
    assert status == 200 and "access_token" in json.loads(body)
    assert call(conn, "POST", "/api/login", login_body("bia", "wrong"))[0] == 401
    assert "424242" not in server.log() and secret not in server.log()


@pytest.mark.parametrize("at,code", [(59, "287082"), (1111111109, "081804"), (1234567890, "005924")])
def test_totp_matches_rfc6238_vectors(at, code):
    secret = base64.b32encode(b"12345678901234567890").decode()
    out = subprocess.run([cf.PYTHON, str(cf.SERVER), "totp", secret, "--at", str(at)],
                         check=True, capture_output=True, text=True).stdout
    assert out == code + "\n"


def test_groups_default_file_and_token_check(start):
    server = start(fixed_token=TOKEN)
    status, body = call(connect(server), "GET", "/api/groups", token=TOKEN)
    assert status == 200
    assert {"id": 4, "name": "TI", "parent_id": 1} in json.loads(body)
    for bad in ("other", TOKEN[:-1], None):
        status, body = call(connect(server), "GET", "/api/groups", token=bad)
        assert (status, json.loads(body)) == (401, {"error": "invalid token"})

    raw = b'[{"id":"7","name":"x"} ,\n\xff'
    server = start(fixed_token=TOKEN, groups=raw)
    assert call(connect(server), "GET", "/api/groups", token=TOKEN) == (200, raw)


def test_address_book_round_trip(start):
    server = start(fixed_token=TOKEN)
    conn = connect(server)
    assert call(conn, "GET", "/api/ab", token=TOKEN) == (200, b'{"data":""}')

    book = '{"peers":[{"id":"123","alias":"A \\u0026 B","tags":[]}],"tag_colors":"{}"}'
    status, _ = call(conn, "POST", "/api/ab", {"data": book}, token=TOKEN)
    assert status == 200
    assert server.address_book() == book
    status, body = call(conn, "GET", "/api/ab", token=TOKEN)
    assert status == 200 and json.loads(body) == {"data": book}
    assert json.loads(json.loads(body)["data"])["peers"][0]["alias"] == "A & B"

    for bad in ({"data": "[]"}, {"data": "{"}, {"data": {"peers": []}}, {"other": book}):
        status, _ = call(conn, "POST", "/api/ab", bad, token=TOKEN)
        assert status == 400
    assert server.address_book() == book

    device = {"alias": "A", "id": "123", "is_new": False, "rd_pass": "p", "via_installer": True}
    assert call(conn, "POST", "/api/peers/update", device, token=TOKEN)[0] == 200
    assert server.devices() == [device]


def book_ids(text):
    return [p["id"] for p in json.loads(text or "{}").get("peers") or []]


@pytest.mark.parametrize("strict", [False, True])
def test_writes_answered_200_that_were_not_kept(start, strict):
    entry = dict(STRICT_ENTRY, rd_server="h", rd_relay="h", rd_key="k")
    book = {"peers": [dict(entry, id="1"), dict(entry, id="2"), dict(entry, id="3")], "tag_colors": "{}"}
    script = {"POST /api/ab": [{"action": "ignore_ab"},
                               {"action": "alter_ab", "drop_ids": ["1", "3"]},
                               {"action": "alter_ab", "drop_members": ["rd_server", "rd_relay", "rd_key"]},
                               {"action": "clear_ab", "status": 200, "body": ""},
                               {"action": "alter_ab", "drop_members": ["hash"]}]}
    server = start(fixed_token=TOKEN, strict_ab=strict, script=script,
                   ab={"data": json.dumps({"peers": [dict(STRICT_ENTRY, id="0")]})})
    conn = connect(server)

    def read():
        status, body = call(conn, "GET", "/api/ab", token=TOKEN)
        assert status == 200
        return json.loads(body)["data"]

    def write(ids=("1", "2", "3")):
        sent = dict(book, peers=[p for p in book["peers"] if p["id"] in ids])
        return call(conn, "POST", "/api/ab", {"data": json.dumps(sent)}, token=TOKEN)

    first = read()
    assert write() == (200, b"")  # ignore_ab: nothing stored
    assert read() == first and book_ids(first) == ["0"]
    assert write() == (200, b"")  # alter_ab: entries dropped
    assert book_ids(read()) == ["2"]
    assert write() == (200, b"")  # alter_ab: entries reshaped, every one kept
    assert book_ids(read()) == ["1", "2", "3"]
    assert all("rd_server" not in p and "rd_key" not in p for p in json.loads(read())["peers"])
    assert write() == (200, b"")  # clear_ab answered 200: the book emptied
    assert book_ids(read()) == []
    # A reshaped entry a strict book cannot take: refused as any such write.
    assert write()[0] == (500 if strict else 200)
    # Without a script the book is stateful: a read gives what the last write stored.
    assert write(("2", "3")) == (200, b"")
    assert book_ids(read()) == ["2", "3"]
    assert server.address_book() == read()


def test_ab_file_is_served_until_a_write(start):
    server = start(fixed_token=TOKEN, ab=b'{"data": "{\\"peers\\":[]}", "x": 1}')
    assert call(connect(server), "GET", "/api/ab", token=TOKEN) == (
        200, b'{"data": "{\\"peers\\":[]}", "x": 1}')
    assert server.address_book() is None


STRICT_ENTRY = {"id": "111", "username": "", "hostname": "", "alias": "", "platform": "", "tags": [],
                "hash": ""}


def strict_get(conn):
    status, body = call(conn, "GET", "/api/ab", token=TOKEN)
    assert status == 200
    reply = json.loads(body)
    assert list(reply) == ["updated_at", "data"]
    return reply["data"]


def test_strict_address_book_deletes_first_and_reads_seven_members(start):
    other = dict(STRICT_ENTRY, id="222", alias="Caixa é", tags=["Loja", "PDV"], extra=1)
    server = start(fixed_token=TOKEN, strict_ab=True,
                   ab={"data": json.dumps({"peers": [STRICT_ENTRY, other], "tag_colors": "{}"})})
    conn = connect(server)
    # Served as such servers serve it: seven members, [""] for no tags, default separators.
    served = strict_get(conn)
    assert served == json.dumps({"tags": [], "peers": [dict(STRICT_ENTRY, tags=[""]),
                                                       dict(STRICT_ENTRY, id="222", alias="Caixa é",
                                                            tags=["Loja", "PDV"])],
                                 "tag_colors": "{}"})
    assert '"alias": "Caixa \\u00e9"' in served

    # An entry without "hash": 500, and what was deleted stays deleted.
    lacking = {k: v for k, v in STRICT_ENTRY.items() if k != "hash"}
    book = {"peers": [dict(STRICT_ENTRY, id="333"), lacking, STRICT_ENTRY]}
    status, _ = call(conn, "POST", "/api/ab", {"data": json.dumps(book)}, token=TOKEN)
    assert status == 500
    assert [p["id"] for p in json.loads(strict_get(conn))["peers"]] == ["333"]
    assert server.address_book() == strict_get(conn)

    book = {"tags": ["x"], "peers": [STRICT_ENTRY], "tag_colors": "{\"x\":1}"}
    assert call(conn, "POST", "/api/ab", {"data": json.dumps(book)}, token=TOKEN)[0] == 200
    assert json.loads(strict_get(conn)) == dict(book, peers=[dict(STRICT_ENTRY, tags=[""])])
    assert call(conn, "POST", "/api/ab", {"data": "[]"}, token=TOKEN)[0] == 400


def test_strict_address_book_scripted_failures(start):
    script = {"POST /api/ab": [{"action": "clear_ab"}],
              "GET /api/ab": [{"body": '{"error":"banco indisponível"}'}]}
    server = start(fixed_token=TOKEN, strict_ab=True, script=script,
                   ab={"data": json.dumps({"peers": [STRICT_ENTRY]})})
    conn = connect(server)
    assert call(conn, "GET", "/api/ab", token=TOKEN) == (200, '{"error":"banco indisponível"}'.encode())
    status, body = call(conn, "POST", "/api/ab", {"data": json.dumps({"peers": [STRICT_ENTRY]})}, token=TOKEN)
    assert status == 500 and "error" in json.loads(body)
    assert json.loads(strict_get(conn))["peers"] == []


def test_strict_address_book_needs_seven_members_at_start(start):
    with pytest.raises(RuntimeError, match="seven members"):
        start(strict_ab=True, ab={"data": json.dumps({"peers": [{"id": "1"}]})})


def test_script_replies_in_order_then_default(start):
    script = {
        "POST /api/login": [
            {"status": 401, "body": "raw \u00e9 text", "headers": {"X-Test": "1"}},
            {"body_json": {"access_token": "scripted", "require_totp": True}},
            {"status": 503},
        ],
        "GET /api/groups": [{"action": "nested", "depth": 5}, {"action": "huge", "bytes": 300000,
                                                               "prefix": "[", "fill": "ab ", "suffix": "]"}],
    }
    server = start(accounts=ACCOUNTS, script=script, fixed_token=TOKEN)
    conn = connect(server)
    conn.request("POST", "/api/login", body=b"{}")
    reply = conn.getresponse()
    assert (reply.status, reply.getheader("X-Test"), reply.read()) == (
        401, "1", "raw \u00e9 text".encode())
    assert call(conn, "POST", "/api/login", b"{}") == (
        200, b'{"access_token":"scripted","require_totp":true}')
    # A reply without a body takes the default body with its own status.
    assert call(conn, "POST", "/api/login", login_body("ana", "s3nha")) [0] == 503
    status, body = call(conn, "POST", "/api/login", login_body("ana", "s3nha"))
    assert status == 200 and json.loads(body)["access_token"] == TOKEN

    assert call(conn, "GET", "/api/groups", token=TOKEN) == (200, b"[[[[[")
    status, body = call(conn, "GET", "/api/groups", token=TOKEN)
    # A fill whose length does not divide the server's block size still repeats evenly.
    assert status == 200 and body == b"[" + (b"ab " * 100000)[:299998] + b"]"
    assert call(conn, "GET", "/api/groups", token=TOKEN)[0] == 200
    assert [r["scripted"] for r in server.requests()] == [True] * 3 + [False] + [True] * 2 + [False]
    assert server.connections() == 1


def test_script_broken_replies(start):
    script = {"GET /api/ab": [
        {"action": "drop"},
        {"action": "drop_mid_body", "status": 200, "body": "0123456789abcdef", "cut_after": 10},
        {"action": "delay", "seconds": 0.2, "body": "late"},
        {"action": "hang"},
    ]}
    server = start(fixed_token=TOKEN, script=script)
    with pytest.raises(http.client.RemoteDisconnected):
        call(connect(server), "GET", "/api/ab", token=TOKEN)
    with pytest.raises(http.client.IncompleteRead) as cut:
        call(connect(server), "GET", "/api/ab", token=TOKEN)
    assert cut.value.partial == b"0123456789"
    assert call(connect(server), "GET", "/api/ab", token=TOKEN) == (200, b"late")
    with pytest.raises(TimeoutError):
        call(connect(server, timeout=0.5), "GET", "/api/ab", token=TOKEN)
    assert len(server.requests()) == 4  # the unanswered request is recorded too


def test_drop_if_reused_answers_on_a_new_connection_only(start):
    script = {"GET /api/ab": [{"action": "drop_if_reused", "body": "fresh"}, {"action": "drop_if_reused"}]}
    server = start(fixed_token=TOKEN, script=script)
    conn = connect(server)
    assert call(conn, "GET", "/api/ab", token=TOKEN) == (200, b"fresh")
    with pytest.raises(http.client.RemoteDisconnected):
        call(conn, "GET", "/api/ab", token=TOKEN)
    assert [(r["conn"], r["scripted"]) for r in server.requests()] == [(1, True), (1, True)]


def test_requests_recorded_byte_for_byte(start, certs):
    server = start()
    ctx = ssl.create_default_context(cafile=str(server.ca_path))
    body = b'{"a":"\xc3\xa9"}'
    bad_body = b"\xff\xfe"
    head1 = (b"POST /api/peers/update?x=1 HTTP/1.1\r\nhost: localhost\r\n"
             b"X-Odd-CASE:  spaced value \r\nAccept: */*\r\nContent-Length: %d\r\n\r\n" % len(body))
    head2 = b"POST /api/ab HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"
    with socket.create_connection(("127.0.0.1", server.port)) as raw:
        with ctx.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(head1 + body + head2 + bad_body)
            while s.recv(65536):
                pass
    first, second = server.requests()
    assert first["path"] == "/api/peers/update?x=1" and first["method"] == "POST"
    assert first["headers"] == [["host", "localhost"], ["X-Odd-CASE", "spaced value"],
                                ["Accept", "*/*"], ["Content-Length", str(len(body))]]
    assert base64.b64decode(first["head_b64"]) == head1
    assert base64.b64decode(first["body_b64"]) == body and first["body"] == "{\"a\":\"\u00e9\"}"
    assert base64.b64decode(second["body_b64"]) == bad_body and second["body"] is None
    assert (first["conn"], second["conn"], first["seq"], second["seq"]) == (1, 1, 1, 2)


def test_keep_alive_connection_count(start):
    server = start(fixed_token=TOKEN)
    conn = connect(server)
    for _ in range(3):
        assert call(conn, "GET", "/api/groups", token=TOKEN)[0] == 200
    conn.close()
    assert call(connect(server), "GET", "/api/ab", token=TOKEN)[0] == 200
    assert [r["conn"] for r in server.requests()] == [1, 1, 1, 2]
    assert server.connections() == 2


@pytest.mark.parametrize("cert,verify_code", [
    ("server", None),
    ("expired", 10),      # X509_V_ERR_CERT_HAS_EXPIRED
    ("wronghost", 62),    # X509_V_ERR_HOSTNAME_MISMATCH
    ("selfsigned", 18),   # X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
])
def test_certificates(start, cert, verify_code):
    server = start(cert=cert, fixed_token=TOKEN)
    if verify_code is None:
        assert call(connect(server), "GET", "/api/groups", token=TOKEN)[0] == 200
        return
    with pytest.raises(ssl.SSLCertVerificationError) as err:
        call(connect(server), "GET", "/api/groups", token=TOKEN)
    assert err.value.verify_code == verify_code
    deadline = time.monotonic() + 5
    while server.tls_failures() == 0 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert (server.tls_failures(), server.connections(), server.requests()) == (1, 1, [])


def test_make_certs_keeps_an_existing_set(certs):
    before = {p.name: p.read_bytes() for p in certs.iterdir() if p.is_file()}
    cf.ensure_certs(certs)
    assert {p.name: p.read_bytes() for p in certs.iterdir() if p.is_file()} == before


def test_port_taken_fails_clearly(start):
    first = start()
    with pytest.raises(RuntimeError, match="port is taken"):
        start(port=first.port)
