"""Pieces of expected transcripts, and forms of secrets looked for in them, shared
by several end-to-end files."""

import json

from harness import (INSTALL_OK, PASSWORD_OK, PAUSE, REACHABLE, RESTART_OK, SERVER_OK, get_id_ok, report,
                     step5_head)


def ending(lines, record, rd_id="123456789"):
    """Step 5 of a run whose installation went well and whose ID the server
    counts online at once: the ID, lines, the report and the pause."""
    return (step5_head() + get_id_ok() + lines
            + report([INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, record, REACHABLE], rd_id) + PAUSE)


class Forms:
    """A secret as it could be held: as typed, and as written inside JSON.
    Its repr hides it, so no report of a failure (locals included) shows it."""

    def __init__(self, secret):
        escaped = json.dumps(secret)[1:-1]
        written = escaped.replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")
        self.patterns = {secret.encode(), escaped.encode(), written.encode()}
        self.length = len(secret)

    def __repr__(self):
        return "<hidden>"
