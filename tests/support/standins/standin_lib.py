"""Shared parts of the stand-in tools (apt, systemctl, stty, rustdesk) that the
end-to-end tests put first on PATH. State and steering live in $STANDIN_DIR;
README.md beside this file describes the files and the steering keys."""

import json
import os
import shlex
import sys
import time

# The client's side of the rendezvous protocol, shared with the packaged replica.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..",
                                "packaging", "standin"))
import rendezvous  # noqa: E402

# Exit status of a stand-in that cannot do its job (no STANDIN_DIR, a
# malformed steer file): distinct from every status a test steers.
BROKEN = 97

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "s": " ", "\\": "\\",
            "|": "|", ",": ",", ":": ":"}


class Tool:
    """The running stand-in: its name, directory and steering."""

    def __init__(self, name):
        self.name = name
        self.dir = os.environ.get("STANDIN_DIR", "")
        if not self.dir:
            sys.stderr.write(f"standin {name}: STANDIN_DIR is not set\n")
            sys.exit(BROKEN)
        self.steer = {}

    def path(self, leaf):
        return os.path.join(self.dir, leaf)

    def broken(self, message):
        """Stops loudly: on stderr and in errors.log, which tests check."""
        text = f"standin {self.name}: {message}\n"
        sys.stderr.write(text)
        with open(self.path("errors.log"), "a", encoding="utf-8") as f:
            f.write(text)
        sys.exit(BROKEN)


def quote(arg):
    """An argument as a shell would read it back, on one line."""
    if not any(ord(c) < 32 or ord(c) == 127 for c in arg):
        return shlex.quote(arg)
    named = {"\\": "\\\\", "'": "\\'", "\n": "\\n", "\t": "\\t", "\r": "\\r"}
    out = []
    for c in arg:
        if c in named:
            out.append(named[c])
        elif ord(c) < 32 or ord(c) == 127:
            out.append("\\x%02x" % ord(c))
        else:
            out.append(c)
    return "$'" + "".join(out) + "'"


def start(name, args, hide_after=None):
    """Logs the call, then reads the steering. The argument that follows
    `hide_after` is logged as <secret>."""
    tool = Tool(name)
    words = [name]
    hide = False
    for arg in args:
        words.append("<secret>" if hide else quote(arg))
        hide = hide_after is not None and arg == hide_after
    with open(tool.path("calls.log"), "a", encoding="utf-8",
              errors="surrogateescape") as f:
        f.write(" ".join(words) + "\n")
    tool.steer = read_steer(tool)
    return tool


def read_steer(tool):
    """Parses $STANDIN_DIR/steer: `key=value` lines, blank lines and `#`
    comments. Blanks around key and value and one pair of surrounding
    quotes are dropped; nothing else is interpreted. The last line wins."""
    try:
        with open(tool.path("steer"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return {}
    steer = {}
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        key, sep, value = stripped.partition("=")
        key, value = key.strip(), value.strip()
        if not sep or not key:
            tool.broken(f"steer line {number} is not key=value: {line!r}")
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
            value = value[1:-1]
        steer[key] = value
    return steer


def steer_int(tool, key, default):
    raw = tool.steer.get(key)
    if raw is None:
        return default
    try:
        return int(raw, 10)
    except ValueError:
        return tool.broken(f"steer {key}={raw!r} is not a whole number")


def split_unescaped(raw, sep, maxsplit=-1):
    """Splits at each `sep` not preceded by a backslash escape."""
    parts, current, i = [], [], 0
    while i < len(raw):
        c = raw[i]
        if c == "\\" and i + 1 < len(raw):
            current.append(raw[i:i + 2])
            i += 2
            continue
        if c == sep and maxsplit != 0:
            parts.append("".join(current))
            current = []
            maxsplit -= 1
        else:
            current.append(c)
        i += 1
    parts.append("".join(current))
    return parts


def unescape(tool, key, raw):
    out, i = [], 0
    while i < len(raw):
        c = raw[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = raw[i + 1] if i + 1 < len(raw) else ""
        if nxt not in _ESCAPES:
            tool.broken(f"steer {key}: unknown escape '\\{nxt}'")
        out.append(_ESCAPES[nxt])
        i += 2
    return "".join(out)


class Answer:
    """One scripted reply: what goes to stdout and stderr, and whether the
    call fails."""

    def __init__(self, out="", err="", fail=False):
        self.out, self.err, self.fail = out, err, fail

    def write(self):
        # stderr first, then stdout, each flushed: a fixed order for tests
        # that capture both streams together.
        if self.err:
            sys.stderr.write(self.err)
            sys.stderr.flush()
        if self.out:
            sys.stdout.write(self.out)
            sys.stdout.flush()


def parse_answer(tool, key, raw):
    """token := ["fail:"] ["stderr:" TEXT ":"] TEXT, prefixes in any order;
    TEXT uses the escapes of _ESCAPES (a literal ':' in stderr text is \\:)."""
    answer = Answer()
    while True:
        if raw.startswith("fail:"):
            answer.fail = True
            raw = raw[len("fail:"):]
        elif raw.startswith("stderr:"):
            parts = split_unescaped(raw[len("stderr:"):], ":", 1)
            if len(parts) != 2:
                tool.broken(f"steer {key}: 'stderr:' text has no closing ':'")
            answer.err += unescape(tool, key, parts[0])
            raw = parts[1]
        else:
            break
    answer.out = unescape(tool, key, raw)
    return answer


def answer_list(tool, key, sep, default):
    """The raw tokens of a list-valued steer key (the default when unset)."""
    raw = tool.steer.get(key)
    return split_unescaped(default if raw is None else raw, sep)


def bump(tool, counter):
    """Adds one to a call counter in counters.json; returns the new count."""
    path = tool.path("counters.json")
    try:
        with open(path, encoding="utf-8") as f:
            counters = json.load(f)
    except FileNotFoundError:
        counters = {}
    counters[counter] = counters.get(counter, 0) + 1
    tmp = path + ".new"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(counters, f, sort_keys=True)
    os.replace(tmp, path)
    return counters[counter]


def pick(tokens, count):
    """The token for the count-th call: one per call, the last repeating."""
    return tokens[min(count, len(tokens)) - 1]


# --- the client's service, as the replicas of apt, systemctl and rustdesk share it

def mark_service_started(tool):
    """The service (re)started now: its socket answers socket_delay seconds
    later, and it registers with its server at once."""
    path = tool.path("service-started")
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(repr(time.time()))
    os.replace(path + ".new", path)
    register_now(tool)


def service_running(tool):
    return os.path.exists(tool.path("service-started"))


# --- the client's options, as `rustdesk --option` keeps them

def escape_value(value):
    # One line per option: backslash and newline written as escapes.
    return value.replace("\\", "\\\\").replace("\n", "\\n")


def unescape_value(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append("\n" if value[i + 1] == "n" else value[i + 1])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def read_options(tool):
    """[(key, escaped value)] in the order first set."""
    try:
        with open(tool.path("options"), encoding="utf-8",
                  errors="surrogateescape") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [line.partition("=")[::2] for line in lines]


def option(tool, key):
    found = ""
    for name, value in read_options(tool):
        if name == key:
            found = unescape_value(value)
    return found


# --- the client's ID and its registration with the rendezvous server

DEFAULT_ID = "123456789"


def client_id(tool):
    """The ID the client holds: the new one it took when the server said its
    ID belongs to another machine (client-id), else client_id from the
    steering, else the ID that --get-id ends up printing."""
    try:
        with open(tool.path("client-id"), encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        pass
    if "client_id" in tool.steer:
        return tool.steer["client_id"]
    raw = tool.steer.get("get_id_answers")
    if raw is not None:
        last = parse_answer(tool, "get_id_answers", split_unescaped(raw, "|")[-1]).out.strip()
        if last.isascii() and last.isdigit() and last != "0":
            return last
    return DEFAULT_ID


def _identity(tool):
    """The client's uuid and key, made once per client."""
    path = tool.path("identity")
    try:
        with open(path, encoding="utf-8") as f:
            uuid, pk = f.read().split()
        return bytes.fromhex(uuid), bytes.fromhex(pk)
    except FileNotFoundError:
        uuid, pk = os.urandom(16), os.urandom(32)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"{uuid.hex()} {pk.hex()}\n")
        return uuid, pk


def register_now(tool):
    """What the client's service does at each start, at each change of its
    server and every 12 s: registers its ID with the server named by its
    custom-rendezvous-server option, and takes a new ID (new_id from the
    steering, else a random one) when the server says its own belongs to
    another machine."""
    server = option(tool, "custom-rendezvous-server")
    if not service_running(tool) or not server:
        return
    with open(tool.path("registered-at"), "w", encoding="utf-8") as f:
        f.write(repr(time.time()))
    held = client_id(tool)
    uuid, pk = _identity(tool)
    now = rendezvous.register(server, held, uuid, pk,
                              take_id=lambda: tool.steer.get("new_id") or rendezvous.new_id())
    if now != held:
        with open(tool.path("client-id"), "w", encoding="utf-8") as f:
            f.write(now + "\n")


def keep_registered(tool):
    """The running service between commands: a registration every 12 s."""
    try:
        with open(tool.path("registered-at"), encoding="utf-8") as f:
            last = float(f.read())
    except (FileNotFoundError, ValueError):
        last = 0.0
    if time.time() - last >= rendezvous.REGISTER_INTERVAL:
        register_now(tool)


def socket_error(tool):
    """The error text of a connection to the service's socket; empty when it answers."""
    try:
        with open(tool.path("service-started"), encoding="utf-8") as f:
            started = float(f.read())
    except FileNotFoundError:
        return "No such file or directory (os error 2)"
    delay = tool.steer.get("socket_delay", "1")
    try:
        delay = float(delay)
    except ValueError:
        tool.broken(f"steer socket_delay={delay!r} is no number of seconds")
    return "" if time.time() - started >= delay else "Connection refused (os error 111)"


def client_link(tool):
    """Where the package's set-up script makes its link: the real path only
    when a test says so (inside a mount namespace of its own)."""
    return tool.steer.get("client_link") or tool.path("usr-bin-rustdesk")


def dpkg_status(tool):
    try:
        with open(tool.path("dpkg-status"), encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        return tool.steer.get("dpkg_status", "")


def set_dpkg_status(tool, state):
    with open(tool.path("dpkg-status"), "w", encoding="utf-8") as f:
        f.write(state + "\n")
