"""This checkout as a clone of it holds it: copied without build folders,
caches or .git; and, for builds that must name one commit, committed afresh
with a fixed author, committer and dates, so every copy has the same commit."""

import os
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
COMMIT_ENV = {"GIT_AUTHOR_NAME": "Admin", "GIT_AUTHOR_EMAIL": "admin@example.com",
              "GIT_AUTHOR_DATE": "2026-01-02T03:04:05Z", "GIT_COMMITTER_NAME": "Admin",
              "GIT_COMMITTER_EMAIL": "admin@example.com", "GIT_COMMITTER_DATE": "2026-01-02T03:04:05Z"}


def _not_copied(folder, names):
    if Path(folder) == ROOT:
        return [n for n in names if n.startswith("build") or n in (".cache", ".git")]
    return [n for n in names if n in ("__pycache__", ".pytest_cache")]


def copy_checkout(where):
    """The checkout's files, as a clone holds them, at `where`."""
    shutil.copytree(ROOT, where, symlinks=True, ignore=_not_copied)


def committed_copy(where):
    """copy_checkout, committed in a repository of its own; the commit's id."""
    copy_checkout(where)
    env = {**os.environ, **COMMIT_ENV}
    for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "the admin's commit"]):
        subprocess.run(["git", "-C", str(where), *argv], env=env, check=True, stdout=subprocess.DEVNULL)
    return subprocess.run(["git", "-C", str(where), "rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()
