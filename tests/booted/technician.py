"""Drives a program on a real terminal as a technician would: wait until the
screen shows what is expected, then type the answer and press Enter.

A dialogue is a list of pieces:
  Out(text)          the program's output, compared byte for byte ("\\n" is
                     shown by the terminal as "\\r\\n")
  Type(text, hidden) typed after a short pause, then Enter; the terminal
                     echoes it unless hidden (echo switched off)
  Free(name)         output that is not compared (apt's progress), up to the
                     next Out, which must follow; kept under name
The run must end (end of file on the terminal) right after the last piece.
"""

import dataclasses
import re
import time

import pexpect

# A technician reads the prompt before typing; this also gives a program that
# switches echo off just after printing its prompt the moment to do so.
TYPING_PAUSE = 0.4
# systemd-run --pty may frame the session with title and reset sequences.
FRAMING = re.compile(rb"(?:\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))*")
# Text drawn elsewhere between "save cursor" and "restore cursor" (dpkg's
# progress bar on the bottom line), and the other control sequences.
ELSEWHERE = re.compile(rb"\x1b7.*?\x1b8", re.S)
CONTROL = re.compile(rb"\x1b(?:\[[0-9;?]*[A-Za-z]|\][^\x07\x1b]*(?:\x07|\x1b\\)|[78])")


@dataclasses.dataclass
class Out:
    text: str


@dataclasses.dataclass
class Type:
    text: str
    hidden: bool = False


@dataclasses.dataclass
class Free:
    name: str


@dataclasses.dataclass
class Conversation:
    transcript: bytes       # everything the terminal showed, framing included
    free: dict              # name -> bytes of each Free piece
    exitstatus: int
    signalstatus: int


class DialogueMismatch(AssertionError):
    pass


def shown(text):
    """What the terminal shows for text the program writes."""
    return text.replace("\n", "\r\n").encode()


def echo(piece):
    return b"" if piece.hidden else piece.text.encode() + b"\r\n"


def screen_lines(data):
    """The lines a terminal shows for data, roughly: control sequences dropped,
    and of a line rewritten after carriage returns only its last version."""
    text = CONTROL.sub(b"", ELSEWHERE.sub(b"", data)).decode("utf-8", errors="replace")
    return [line.rstrip("\r").rsplit("\r", 1)[-1] for line in text.split("\n")]


def render(script):
    """The expected transcript, with <name> in place of each Free piece."""
    out = b""
    for piece in script:
        if isinstance(piece, Out):
            out += shown(piece.text)
        elif isinstance(piece, Type):
            out += echo(piece)
        else:
            out += b"<" + piece.name.encode() + b">"
    return out


class _Screen:
    def __init__(self, child, deadline):
        self.child = child
        self.deadline = deadline
        self.buf = bytearray()
        self.pos = 0
        self.ended = False

    def fill(self):
        if self.ended:
            return False
        remaining = self.deadline - time.monotonic()
        if remaining <= 0:
            raise DialogueMismatch(self.context("timed out waiting for output"))
        try:
            self.buf += self.child.read_nonblocking(65536, timeout=remaining)
        except pexpect.EOF:
            self.ended = True
            return False
        except pexpect.TIMEOUT:
            raise DialogueMismatch(self.context("timed out waiting for output")) from None
        return True

    def context(self, what, expected=b""):
        got = bytes(self.buf[self.pos:self.pos + max(200, len(expected) + 40)])
        return (f"{what} at byte {self.pos}\n  expected: {expected[:400]!r}\n  got:      {got[:400]!r}\n"
                f"  before:   {bytes(self.buf[max(0, self.pos - 300):self.pos])!r}")

    def expect(self, want):
        while len(self.buf) < self.pos + len(want) and self.fill():
            pass
        if bytes(self.buf[self.pos:self.pos + len(want)]) != want:
            raise DialogueMismatch(self.context("the screen differs", want))
        self.pos += len(want)

    def skip_framing(self):
        while True:
            end = FRAMING.match(self.buf, self.pos).end()
            if end < len(self.buf) and self.buf[end] != 0x1b:
                self.pos = end
                return
            if not self.fill():
                self.pos = end
                return

    def take_until(self, marker):
        while True:
            found = self.buf.find(marker, self.pos)
            if found >= 0:
                taken = bytes(self.buf[self.pos:found])
                self.pos = found
                return taken
            if not self.fill():
                raise DialogueMismatch(self.context("output ended before the expected text", marker))


def converse(argv, script, *, env, timeout=240.0, transcript_path=None):
    """Runs argv on a new terminal (24x80) and plays script against it."""
    child = pexpect.spawn(argv[0], argv[1:], env=env, echo=False, dimensions=(24, 80), timeout=None)
    screen = _Screen(child, time.monotonic() + timeout)
    free = {}
    try:
        screen.skip_framing()
        for index, piece in enumerate(script):
            if isinstance(piece, Out):
                screen.expect(shown(piece.text))
            elif isinstance(piece, Type):
                time.sleep(TYPING_PAUSE)
                child.send(piece.text.encode() + b"\r")
                screen.expect(echo(piece))
            else:
                following = script[index + 1] if index + 1 < len(script) else None
                if not isinstance(following, Out):
                    raise ValueError("a Free piece must be followed by an Out piece")
                free[piece.name] = screen.take_until(shown(following.text))
        while screen.fill():
            pass
        rest = bytes(screen.buf[screen.pos:])
        if FRAMING.fullmatch(rest) is None:
            raise DialogueMismatch(screen.context("more output after the end of the dialogue"))
    finally:
        if transcript_path is not None:
            with open(transcript_path, "wb") as saved:
                saved.write(bytes(screen.buf))
        child.close(force=True)
    return Conversation(bytes(screen.buf), free, child.exitstatus, child.signalstatus)
