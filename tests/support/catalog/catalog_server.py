#!/usr/bin/python3
"""HTTPS test stand-in for the catalog server (stdlib only).

Serves POST /api/login, GET /api/groups, GET and POST /api/ab and
POST /api/peers/update over HTTPS/1.1 with keep-alive, records every request
byte for byte, and can be told per request to answer oddly (--script).

    catalog_server.py --cert C --key K [options]     serve (see --help)
    catalog_server.py totp SECRET [--at UNIXTIME]    print the current TOTP code

Passwords, codes and tokens are never written to stdout or stderr.
"""

import argparse
import base64
import hashlib
import hmac
import http
import json
import os
import secrets
import signal
import socket
import ssl
import struct
import sys
import threading
import time

DEFAULT_GROUPS = [
    {"id": 1, "name": "Matriz", "parent_id": 0},
    {"id": 2, "name": "Filial Norte", "parent_id": 0},
    {"id": 3, "name": "Financeiro", "parent_id": 1},
    {"id": 4, "name": "TI", "parent_id": 1},
    {"id": 5, "name": "Suporte", "parent_id": 4},
    {"id": 6, "name": "Área Técnica", "parent_id": 2},
]

ACTIONS = ("drop", "drop_if_reused", "drop_mid_body", "delay", "hang", "huge", "nested", "reset_mid_body",
           "clear_ab", "ignore_ab", "alter_ab")
# How an account with a second factor is asked for its code: the name given to
# --second-factor, and the reply to a sign-in with the right password. All but
# the first carry a "secret" that the request with the code sends back.
SECOND_FACTORS = {
    "require_totp": {"require_totp": True},
    "tfa_check": {"type": "tfa_check", "tfa_type": "totp"},
    "email_check:tfa_check": {"type": "email_check", "tfa_type": "tfa_check"},
    "email_check": {"type": "email_check"},
    "email_check:email_check": {"type": "email_check", "tfa_type": "email_check"},
}
# The member of the request with the code that such a server checks.
CODE_MEMBER = {"tfa_check": "tfaCode", "email_check:tfa_check": "tfaCode",
               "email_check": "verificationCode", "email_check:email_check": "verificationCode"}
# The members a strict address book (--strict-ab) keeps of each entry, read by name.
AB_MEMBERS = ("id", "username", "hostname", "alias", "platform", "tags", "hash")
AB_UPDATED_AT = "2026-12-17T10:20:44.721"
MAX_HEAD = 1 << 20          # larger request heads are refused
IDLE_TIMEOUT = 300          # seconds an idle keep-alive connection is kept
HANDSHAKE_TIMEOUT = 30
STREAM_CHUNK = 1 << 16


# ---------------------------------------------------------------- TOTP

def totp_code(secret_b32, at=None, step=30, digits=6):
    """RFC 6238 code (HMAC-SHA1) for a base32 secret at a unix time."""
    key = base32_decode(secret_b32)
    counter = int((time.time() if at is None else at) // step)
    mac = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % (10 ** digits)).zfill(digits)


def base32_decode(text):
    clean = text.replace(" ", "").replace("-", "").upper().rstrip("=")
    return base64.b32decode(clean + "=" * (-len(clean) % 8))


# ---------------------------------------------------------------- state

class State:
    """Everything the handlers share; one lock guards it all."""

    def __init__(self, args):
        self.lock = threading.Lock()
        self.dir = args.state
        self.accounts = args.accounts
        self.totp_override = args.totp_code
        self.fixed_token = args.fixed_token
        self.second_factor = args.second_factor
        self.code_secret = args.code_secret
        self.code_sessions = {}     # secret of a request for a code -> user name
        self.tokens = {}            # token -> user name
        if self.fixed_token:
            self.tokens[self.fixed_token] = ""
        self.groups_body = args.groups_body
        self.ab_reply = args.ab_body  # full reply body of GET /api/ab
        # --strict-ab: the book is kept as a table of entries, as the servers
        # the installer must cope with keep it (see README).
        self.strict_ab = args.strict_ab
        self.ab_rows, self.ab_tags, self.ab_tag_colors = [], [], ""
        self.script = args.script
        self.connections = 0
        self.tls_failures = 0
        self.request_seq = 0
        self.stop = threading.Event()
        self.log = args.quiet is False
        os.makedirs(self.dir, exist_ok=True)
        for name in ("requests.jsonl", "devices.jsonl"):
            open(self.path(name), "wb").close()
        for name in ("ab.json",):
            try:
                os.remove(self.path(name))
            except FileNotFoundError:
                pass
        self.write_file("connections", b"0\n")
        self.write_file("tls_failures", b"0\n")
        if self.strict_ab:
            self.load_strict_book(args.ab_body)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_file(self, name, data):
        # Written aside and renamed, so a reader never sees half a file.
        tmp = self.path("." + name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
        os.replace(tmp, self.path(name))

    def append_line(self, name, obj):
        line = json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n"
        with open(self.path(name), "ab") as f:
            f.write(line.encode("utf-8", "surrogatepass"))
            f.flush()

    # --- the strict address book (call with the lock held, except at start)

    def load_strict_book(self, reply_body):
        """Takes the entries of a GET /api/ab reply body into the table."""
        book = json.loads(json.loads(reply_body)["data"] or "{}")
        self.ab_tags = book.get("tags") or []
        self.ab_tag_colors = book.get("tag_colors") or ""
        self.ab_rows = [strict_row(peer) for peer in book.get("peers") or []]

    def strict_book_text(self):
        """The book as such a server serves it: every entry with its seven
        members, "tags" [""] for an entry without tags, default separators."""
        peers = [dict(row, tags=row["tags"].split(",")) for row in self.ab_rows]
        return json.dumps({"tags": self.ab_tags, "peers": peers, "tag_colors": self.ab_tag_colors})

    def strict_changed(self):
        self.write_file("ab.json", self.strict_book_text().encode("utf-8"))

    def next_script_reply(self, method, target):
        path = target.split("?", 1)[0]
        for key in (method + " " + target, method + " " + path):
            queue = self.script.get(key)
            if queue:
                return queue.pop(0)
        return None


# ---------------------------------------------------------------- HTTP I/O

class Conn:
    """One client connection: a TLS socket and the bytes read ahead."""

    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.buf = bytearray()
        self.requests = 0   # requests read on this connection so far

    def fill(self):
        data = self.sock.recv(STREAM_CHUNK)
        if not data:
            return False
        self.buf += data
        return True

    def read_until(self, marker, limit):
        while marker not in self.buf:
            if len(self.buf) > limit or not self.fill():
                return None
        end = self.buf.index(marker) + len(marker)
        data = bytes(self.buf[:end])
        del self.buf[:end]
        return data

    def read_exact(self, n):
        while len(self.buf) < n:
            if not self.fill():
                return None
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def send(self, data):
        self.sock.sendall(data)


def parse_head(head):
    """Request line and headers as sent; None when malformed."""
    lines = head[:-4].split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(b":")
        if not sep or not name:
            return None
        headers.append((name.decode("latin-1"),
                        value.strip(b" \t").decode("latin-1")))
    method, target, version = (p.decode("latin-1") for p in parts)
    return method, target, version, headers


def header(headers, name):
    for key, value in headers:
        if key.lower() == name:
            return value
    return None


def read_chunked(conn):
    body = b""
    while True:
        size_line = conn.read_until(b"\r\n", MAX_HEAD)
        if size_line is None:
            return None
        try:
            size = int(size_line.split(b";")[0].strip(), 16)
        except ValueError:
            return None
        if size == 0:
            while True:  # trailers up to the empty line
                line = conn.read_until(b"\r\n", MAX_HEAD)
                if line is None:
                    return None
                if line == b"\r\n":
                    return body
        chunk = conn.read_exact(size + 2)
        if chunk is None:
            return None
        body += chunk[:-2]


def read_request(conn):
    """One request as a dict, or a status code (int) for a bad one, or None at EOF."""
    head = conn.read_until(b"\r\n\r\n", MAX_HEAD)
    if head is None:
        return 431 if len(conn.buf) > MAX_HEAD else None
    parsed = parse_head(head)
    if parsed is None:
        return 400
    method, target, version, headers = parsed
    if (header(headers, "expect") or "").lower() == "100-continue":
        conn.send(b"HTTP/1.1 100 Continue\r\n\r\n")
    if (header(headers, "transfer-encoding") or "").lower() == "chunked":
        body = read_chunked(conn)
    else:
        length = header(headers, "content-length")
        try:
            n = int(length) if length is not None else 0
        except ValueError:
            return 400
        body = conn.read_exact(n) if n > 0 else b""
    if body is None:
        return None
    return {"method": method, "target": target, "version": version,
            "headers": headers, "head": head, "body": body}


def reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def build_head(status, headers):
    out = ["HTTP/1.1 %d %s\r\n" % (status, reason(status))]
    for name, value in headers:
        out.append("%s: %s\r\n" % (name, value))
    out.append("\r\n")
    return "".join(out).encode("latin-1")


def merge_headers(defaults, extra):
    """Default reply headers with a reply's own over them; None removes one."""
    if isinstance(extra, dict):
        extra = list(extra.items())
    result = list(defaults)
    for name, value in extra or []:
        result = [(k, v) for k, v in result if k.lower() != name.lower()]
    for name, value in extra or []:
        if value is not None:
            result.append((name, str(value)))
    return result


# ---------------------------------------------------------------- replies

def json_bytes(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def error_reply(status, text):
    return {"status": status, "body": json_bytes({"error": text})}


def parse_json_object(body):
    try:
        obj = json.loads(body)
    except ValueError:
        return None
    return obj if isinstance(obj, dict) else None


def bearer_user(state, req):
    auth = header(req["headers"], "authorization")
    if auth is None or not auth.startswith("Bearer "):
        return None
    with state.lock:
        return state.tokens.get(auth[len("Bearer "):])


def handle_login(state, req):
    obj = parse_json_object(req["body"])
    if obj is None:
        return error_reply(400, "bad request")
    if "secret" in obj and state.second_factor != "require_totp":
        return handle_login_code(state, obj)
    user, password = obj.get("username"), obj.get("password")
    code = obj.get("totp_code")
    account = state.accounts.get(user) if isinstance(user, str) else None
    if (account is None or not isinstance(password, str)
            or not hmac.compare_digest(password.encode("utf-8", "surrogatepass"),
                                       account["password"].encode("utf-8", "surrogatepass"))):
        return error_reply(401, "invalid username or password")
    if account["totp"]:
        if state.second_factor != "require_totp":
            # The desktop client's dialect: a session for the code, never a
            # code taken beside the password.
            secret = state.code_secret or secrets.token_urlsafe(24)
            with state.lock:
                state.code_sessions[secret] = user
            return {"status": 200, "body": json_bytes(dict(SECOND_FACTORS[state.second_factor], secret=secret))}
        if code is None or code == "":
            return {"status": 200, "body": json_bytes({"require_totp": True})}
        if not isinstance(code, str) or not totp_matches(state, account["totp"], code):
            return error_reply(401, "invalid code")
    return signed_in(state, user)


def signed_in(state, user):
    token = state.fixed_token or secrets.token_hex(16)
    with state.lock:
        state.tokens[token] = user
    return {"status": 200, "body": json_bytes({"access_token": token, "type": "access_token"})}


def handle_login_code(state, obj):
    """The request with the code of the desktop client's dialect: the secret
    of the request for it, "type" "email_code", the user name, and the code
    in the member this dialect checks. The secret is spent on success only."""
    secret, user = obj.get("secret"), obj.get("username")
    with state.lock:
        owner = state.code_sessions.get(secret) if isinstance(secret, str) else None
    if owner is None or user != owner:
        return error_reply(401, "invalid session")
    if obj.get("type") != "email_code":
        return error_reply(400, "type must be email_code")
    code = obj.get(CODE_MEMBER[state.second_factor])
    if not isinstance(code, str) or not totp_matches(state, state.accounts[owner]["totp"], code):
        return error_reply(401, "invalid code")
    with state.lock:
        state.code_sessions.pop(secret, None)
    return signed_in(state, owner)


def totp_matches(state, secret, code):
    if state.totp_override is not None:
        return hmac.compare_digest(code.encode(), state.totp_override.encode())
    now = time.time()
    # One step either side, for a code typed just as it rolls over.
    return any(hmac.compare_digest(code.encode(), totp_code(secret, now + d).encode())
               for d in (-30, 0, 30))


def strict_row(peer):
    """One stored entry: the seven members read by name, tags joined by commas.
    A missing member raises KeyError, a wrong kind TypeError, as in those servers."""
    row = {name: peer[name] for name in AB_MEMBERS}
    if not isinstance(row["tags"], list):
        raise TypeError("tags is not a list")
    row["tags"] = ",".join(row["tags"])
    return row


def handle_ab_get(state, req):
    if not state.strict_ab:
        return {"status": 200, "body": state.ab_reply}
    with state.lock:
        data = state.strict_book_text()
    return {"status": 200, "body": json.dumps({"updated_at": AB_UPDATED_AT, "data": data}).encode("utf-8")}


def handle_strict_ab_post(state, req):
    """Deletes every stored entry, then inserts the posted ones one by one,
    with no transaction: an entry that lacks one of the seven members ends
    the request with 500 and the deletion stays."""
    obj = parse_json_object(req["body"])
    data = obj.get("data") if obj is not None else None
    book = parse_json_object(data) if isinstance(data, str) else None
    if book is None:
        return error_reply(400, "data must be a JSON object in a string")
    with state.lock:
        state.ab_rows = []
        try:
            for peer in book.get("peers") or []:
                state.ab_rows.append(strict_row(peer))
        except (KeyError, TypeError, AttributeError) as exc:
            state.strict_changed()
            return error_reply(500, "address book entry without %s" % exc)
        state.ab_tags = book.get("tags") or []
        state.ab_tag_colors = book.get("tag_colors") or ""
        state.strict_changed()
    return {"status": 200, "body": b""}


def handle_ab_post(state, req):
    if state.strict_ab:
        return handle_strict_ab_post(state, req)
    obj = parse_json_object(req["body"])
    data = obj.get("data") if obj is not None else None
    if not isinstance(data, str) or parse_json_object(data) is None:
        return error_reply(400, "data must be a JSON object in a string")
    try:
        text = data.encode("utf-8")
    except UnicodeEncodeError:
        return error_reply(400, "data is not valid text")
    with state.lock:
        state.ab_reply = json_bytes({"data": data})
        state.write_file("ab.json", text)
    return {"status": 200, "body": b""}


def store_altered_book(state, req, reply):
    """Stores the posted book without the entries whose "id" is in the reply's
    "drop_ids" and without the members in its "drop_members". Returns the
    default handler's reply when the post is refused, None once stored."""
    obj = parse_json_object(req["body"])
    data = obj.get("data") if obj is not None else None
    book = parse_json_object(data) if isinstance(data, str) else None
    if book is None:
        return error_reply(400, "data must be a JSON object in a string")
    drop_ids = set(reply.get("drop_ids", ()))
    drop_members = set(reply.get("drop_members", ()))
    peers = book.get("peers")
    if isinstance(peers, list):
        book["peers"] = [{k: v for k, v in peer.items() if k not in drop_members} if isinstance(peer, dict)
                         else peer for peer in peers
                         if not (isinstance(peer, dict) and peer.get("id") in drop_ids)]
    text = json.dumps(book, ensure_ascii=False, separators=(",", ":"))
    altered = dict(req, body=json_bytes({"data": text}))
    stored = handle_ab_post(state, altered)
    return stored if stored["status"] != 200 else None


def handle_peers_update(state, req):
    obj = parse_json_object(req["body"])
    if obj is None:
        return error_reply(400, "bad request")
    with state.lock:
        state.append_line("devices.jsonl", obj)
    return {"status": 200, "body": b""}


ROUTES = {
    "/api/groups": {"GET": lambda s, r: {"status": 200, "body": s.groups_body}},
    "/api/ab": {"GET": handle_ab_get, "POST": handle_ab_post},
    "/api/peers/update": {"POST": handle_peers_update},
}


def default_reply(state, req):
    path = req["target"].split("?", 1)[0]
    if path == "/api/login":
        if req["method"] != "POST":
            return error_reply(405, "method not allowed")
        return handle_login(state, req)
    route = ROUTES.get(path)
    if route is None:
        return error_reply(404, "not found")
    handler = route.get(req["method"])
    if handler is None:
        return error_reply(405, "method not allowed")
    if bearer_user(state, req) is None:
        return error_reply(401, "invalid token")
    return handler(state, req)


def scripted_body(reply):
    """The reply's own body as bytes, or None when it leaves the body to the default."""
    if "body_b64" in reply:
        return base64.b64decode(reply["body_b64"])
    if "body" in reply:
        return reply["body"].encode("utf-8")
    if "body_json" in reply:
        return json_bytes(reply["body_json"])
    return None


def send_reply(conn, status, body, extra_headers, close):
    defaults = [("Content-Type", "application/json"),
                ("Content-Length", str(len(body)))]
    if close:
        defaults.append(("Connection", "close"))
    headers = merge_headers(defaults, extra_headers)
    conn.send(build_head(status, headers) + body)
    # Without a length the body ends only when the connection does.
    return close or header(headers, "content-length") is None


def stream_huge(conn, reply):
    total = int(reply.get("bytes", 100 << 20))
    prefix = reply.get("prefix", "").encode("utf-8")
    suffix = reply.get("suffix", "").encode("utf-8")
    fill = reply.get("fill", "x").encode("utf-8") or b"x"
    middle = max(0, total - len(prefix) - len(suffix))
    headers = merge_headers([("Content-Type", "application/json"),
                             ("Content-Length", str(len(prefix) + middle + len(suffix)))],
                            reply.get("headers"))
    conn.send(build_head(int(reply.get("status", 200)), headers) + prefix)
    # Whole repetitions per block, so every block starts where fill does.
    block = fill * max(1, STREAM_CHUNK // len(fill))
    while middle > 0:
        piece = block[:min(middle, len(block))]
        conn.send(piece)
        middle -= len(piece)
    conn.send(suffix)


def answer(state, conn, req, reply):
    """Sends the reply; returns True when the connection is to be closed."""
    client_close = ((header(req["headers"], "connection") or "").lower() == "close"
                    or req["version"] != "HTTP/1.1")
    if reply is None:
        reply = {}
    action = reply.get("action")
    delay = reply.get("seconds") if action == "delay" else reply.get("delay")
    if delay:
        time.sleep(float(delay))
    if action == "drop":
        return True
    if action == "drop_if_reused":
        # A kept-alive connection closed just as a request arrives: a client
        # must not send that request again on a new connection.
        if conn.requests > 1:
            return True
        action = None
    if action == "hang":
        state.stop.wait()
        return True
    if action == "clear_ab":
        # As a strict server that deleted the stored entries and then failed.
        with state.lock:
            if state.strict_ab:
                state.ab_rows = []
                state.strict_changed()
            else:
                state.ab_reply = json_bytes({"data": ""})
        reply = dict(reply)
        reply.setdefault("status", 500)
        if scripted_body(reply) is None:
            reply["body_json"] = {"error": "internal error after deleting the entries"}
    if action in ("ignore_ab", "alter_ab"):
        # A write answered as accepted that the server did not keep as sent.
        if action == "alter_ab":
            altered = store_altered_book(state, req, reply)
            if altered is not None:
                return send_reply(conn, altered["status"], altered["body"], None, client_close)
        reply = dict(reply)
        reply.setdefault("status", 200)
        if scripted_body(reply) is None:
            reply["body"] = ""
    if action == "huge":
        stream_huge(conn, reply)
        return client_close or bool(reply.get("close"))
    if action == "nested":
        depth = int(reply.get("depth", 100000))
        body = b"[" * depth
        if reply.get("closed"):
            body += b"]" * depth
        return send_reply(conn, int(reply.get("status", 200)), body,
                          reply.get("headers"), client_close or bool(reply.get("close")))

    body = scripted_body(reply)
    if body is None:
        base = default_reply(state, req)
        body = base["body"]
        status = int(reply.get("status", base["status"]))
    else:
        status = int(reply.get("status", 200))
    if action == "reset_mid_body":
        # Like drop_mid_body, but the connection is then reset (RST, not FIN),
        # after a short pause so the client has the first bytes.
        cut = int(reply.get("cut_after", len(body) // 2))
        headers = merge_headers([("Content-Type", "application/json"),
                                 ("Content-Length", str(len(body)))], reply.get("headers"))
        conn.send(build_head(status, headers) + body[:cut])
        time.sleep(float(reply.get("pause", 0.2)))
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.sock.close()
        return True
    if action == "drop_mid_body":
        cut = int(reply.get("cut_after", len(body) // 2))
        headers = merge_headers([("Content-Type", "application/json"),
                                 ("Content-Length", str(len(body)))], reply.get("headers"))
        conn.send(build_head(status, headers) + body[:cut])
        return True
    return send_reply(conn, status, body, reply.get("headers"),
                      client_close or bool(reply.get("close")))


def record_request(state, conn, req, scripted):
    with state.lock:
        state.request_seq += 1
        seq = state.request_seq
        try:
            text = req["body"].decode("utf-8")
        except UnicodeDecodeError:
            text = None
        state.append_line("requests.jsonl", {
            "seq": seq,
            "conn": conn.number,
            "method": req["method"],
            "path": req["target"],
            "version": req["version"],
            "headers": [[k, v] for k, v in req["headers"]],
            "body": text,
            "body_b64": base64.b64encode(req["body"]).decode("ascii"),
            "head_b64": base64.b64encode(req["head"]).decode("ascii"),
            "scripted": scripted,
        })
    return seq


def serve_connection(state, ctx, raw, number):
    raw.settimeout(HANDSHAKE_TIMEOUT)
    try:
        sock = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as exc:
        with state.lock:
            state.tls_failures += 1
            state.write_file("tls_failures", b"%d\n" % state.tls_failures)
        log(state, "conn %d: TLS handshake failed: %s" % (number, exc))
        raw.close()
        return
    sock.settimeout(IDLE_TIMEOUT)
    conn = Conn(sock, number)
    try:
        while True:
            req = read_request(conn)
            if req is None:
                break
            if isinstance(req, int):
                send_reply(conn, req, json_bytes({"error": "bad request"}), None, True)
                break
            conn.requests += 1
            with state.lock:
                reply = state.next_script_reply(req["method"], req["target"])
            seq = record_request(state, conn, req, reply is not None)
            log(state, "conn %d #%d: %s %s%s" % (number, seq, req["method"], req["target"],
                                                 " (scripted %s)" % (reply.get("action") or "reply")
                                                 if reply is not None else ""))
            if answer(state, conn, req, reply):
                break
    except (OSError, ssl.SSLError, ValueError) as exc:
        log(state, "conn %d: %s" % (number, exc.__class__.__name__))
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def log(state, text):
    if state.log:
        print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- setup

def parse_account(spec):
    """user:password[:totpsecret]; a password holding ':' needs the third field (maybe empty)."""
    user, sep, rest = spec.partition(":")
    if not sep or not user:
        raise argparse.ArgumentTypeError("account must be user:password[:totpsecret]")
    password, secret = rest, ""
    if ":" in rest:
        password, _, secret = rest.rpartition(":")
    if secret:
        try:
            base32_decode(secret)
        except ValueError:
            raise argparse.ArgumentTypeError("TOTP secret of %s is not base32" % user)
    return user, {"password": password, "totp": secret}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def parse_args(argv):
    p = argparse.ArgumentParser(description="HTTPS test catalog server.")
    p.add_argument("--cert", required=True, help="server certificate (PEM)")
    p.add_argument("--key", required=True, help="server private key (PEM)")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on")
    p.add_argument("--port", type=int, default=0, help="port; 0 picks a free one")
    p.add_argument("--state", required=True, help="directory for the records")
    p.add_argument("--ready-file", help="written with the port once listening")
    p.add_argument("--account", action="append", default=[], type=parse_account,
                   metavar="USER:PASSWORD[:TOTPSECRET]")
    p.add_argument("--totp-code", help="the one code accepted for every TOTP account")
    p.add_argument("--second-factor", choices=list(SECOND_FACTORS), default="require_totp",
                   help="how accounts with a secret are asked for their code (README)")
    p.add_argument("--code-secret", help="the session secret of every request for a code (else a fresh one)")
    p.add_argument("--fixed-token", help="token issued by every login (valid from the start)")
    p.add_argument("--groups", help="file whose bytes are the reply to GET /api/groups")
    p.add_argument("--ab-file", help="file whose bytes are the reply to GET /api/ab until a POST")
    p.add_argument("--script", help="JSON file of scripted replies")
    p.add_argument("--strict-ab", action="store_true",
                   help="keep the address book as a table of entries, like the servers in use (README)")
    p.add_argument("--quiet", action="store_true", help="no request log on stderr")
    args = p.parse_args(argv)
    args.accounts = dict(args.account)
    try:
        args.groups_body = read_bytes(args.groups) if args.groups else json_bytes(DEFAULT_GROUPS)
        args.ab_body = read_bytes(args.ab_file) if args.ab_file else json_bytes({"data": ""})
    except OSError as exc:
        p.error("cannot read %s: %s" % (exc.filename, exc.strerror))
    if args.strict_ab:
        try:
            book = json.loads(json.loads(args.ab_body)["data"] or "{}")
            for peer in book.get("peers") or []:
                strict_row(peer)
        except (ValueError, KeyError, TypeError, AttributeError) as exc:
            p.error("--strict-ab needs an --ab-file whose entries have the seven members: %r" % exc)
    return args


def load_script(path):
    with open(path, "rb") as f:
        script = json.load(f)
    if not isinstance(script, dict) or not all(
            isinstance(v, list) and all(isinstance(r, dict) for r in v) for v in script.values()):
        raise ValueError('script must be {"METHOD /path": [ {reply}, ... ], ...}')
    for replies in script.values():
        for reply in replies:
            if reply.get("action", "delay") not in ACTIONS:
                raise ValueError("unknown action %r" % reply["action"])
    return script


def listen(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(64)
    return sock


def serve(argv):
    args = parse_args(argv)
    script_path, args.script = args.script, {}
    if script_path:
        try:
            args.script = load_script(script_path)
        except (OSError, ValueError) as exc:
            print("catalog_server: bad script %s: %s" % (script_path, exc), file=sys.stderr)
            return 2
    if args.ready_file:
        try:
            os.remove(args.ready_file)
        except FileNotFoundError:
            pass
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    ctx.set_alpn_protocols(["http/1.1"])
    state = State(args)
    try:
        lsock = listen(args.host, args.port)
    except OSError as exc:
        print("catalog_server: cannot listen on %s port %d: %s%s" % (
            args.host, args.port, exc.strerror or exc,
            " (the port is taken by another process)" if exc.errno == 98 else ""),
            file=sys.stderr)
        return 3
    port = lsock.getsockname()[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.ready_file)
    print("catalog server listening on https://%s:%d (accounts: %s)" % (
        args.host, port,
        ", ".join(u + (" +TOTP" if a["totp"] else "") for u, a in args.accounts.items())
        or "none"), flush=True)
    try:
        while True:
            raw, _ = lsock.accept()
            with state.lock:
                state.connections += 1
                number = state.connections
                state.write_file("connections", b"%d\n" % number)
            threading.Thread(target=serve_connection, args=(state, ctx, raw, number),
                             daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        state.stop.set()
        lsock.close()
    return 0


def main(argv):
    if argv[:1] == ["totp"]:
        p = argparse.ArgumentParser(prog="catalog_server.py totp",
                                    description="Print the current RFC 6238 code.")
        p.add_argument("secret", help="base32 secret")
        p.add_argument("--at", type=float, help="unix time instead of now")
        a = p.parse_args(argv[1:])
        print(totp_code(a.secret, a.at))
        return 0
    return serve(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
