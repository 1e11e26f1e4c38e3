#!/usr/bin/python3 -ISB
"""A minimal job-control shell for end-to-end tests, driven over two pipes.

    job_shell.py COMMAND_FD REPLY_FD [--keep-terminal] PROGRAM [ARGS...]

Its standard input must be a terminal (a pseudo-terminal's slave side): the
shell makes it its controlling terminal, runs PROGRAM as a job of its own
process group in the terminal's foreground, and answers "pid N". Then it reads
one command per line from COMMAND_FD and answers one line on REPLY_FD:

    wait-stop   waits until the job stops or ends: "stopped SIGNAL" or
                "exited N" / "killed SIGNAL". On a stop the shell takes the
                terminal back and, like bash, puts back its own terminal
                settings (echo on) unless --keep-terminal was given.
    fg          gives the terminal to the job and continues it: "ok"
    bg          continues the job in the background: "ok"
    signal N    sends signal N to the job's process group: "ok"

The job's process group keeps a parent in its session (this shell), so stop
signals stop it, as under a real shell."""

import fcntl
import os
import signal
import sys
import termios


def reply(fd, text):
    os.write(fd, (text + "\n").encode())


def main():
    command_fd, reply_fd = int(sys.argv[1]), int(sys.argv[2])
    argv = sys.argv[3:]
    keep_terminal = argv[:1] == ["--keep-terminal"]
    if keep_terminal:
        argv = argv[1:]
    tty = 0
    if os.getsid(0) != os.getpid():
        os.setsid()
    fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
    own_settings = termios.tcgetattr(tty)
    # A shell may hand the terminal around while it is in the background.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)

    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_w)
        os.setpgid(0, 0)
        os.read(ready_r, 1)  # in the foreground now
        for signo in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGINT, signal.SIGXFSZ):
            signal.signal(signo, signal.SIG_DFL)
        os.execv(argv[0], argv)
    os.close(ready_r)
    try:
        os.setpgid(pid, pid)
    except PermissionError:  # the child got there first
        pass
    os.tcsetpgrp(tty, pid)
    os.write(ready_w, b"x")
    os.close(ready_w)
    reply(reply_fd, f"pid {pid}")

    with os.fdopen(command_fd) as commands:
        for line in commands:
            words = line.split()
            if words == ["wait-stop"]:
                _, status = os.waitpid(pid, os.WUNTRACED)
                if os.WIFSTOPPED(status):
                    os.tcsetpgrp(tty, os.getpgrp())
                    if not keep_terminal:
                        termios.tcsetattr(tty, termios.TCSADRAIN, own_settings)
                    reply(reply_fd, f"stopped {signal.Signals(os.WSTOPSIG(status)).name}")
                elif os.WIFEXITED(status):
                    reply(reply_fd, f"exited {os.WEXITSTATUS(status)}")
                    return
                else:
                    reply(reply_fd, f"killed {signal.Signals(os.WTERMSIG(status)).name}")
                    return
            elif words == ["fg"]:
                os.tcsetpgrp(tty, pid)
                os.killpg(pid, signal.SIGCONT)
                reply(reply_fd, "ok")
            elif words == ["bg"]:
                os.killpg(pid, signal.SIGCONT)
                reply(reply_fd, "ok")
            elif len(words) == 2 and words[0] == "signal":
                os.killpg(pid, int(words[1]))
                reply(reply_fd, "ok")
            else:
                reply(reply_fd, f"unknown command {line.strip()!r}")


main()
