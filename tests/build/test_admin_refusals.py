"""The admin's command (scripts/build-installer.sh) refuses every mistake in its
settings by itself, before anything is installed or configured: one or two
lines naming the option as the admin gave it, no build-system log, no build
folder. Stand-ins for apt, dpkg-query, cmake, debootstrap and the commands
that enter the Debian 12 root on PATH record any call, so a refusal that came
too late shows."""

import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from test_build_settings import GOOD_KEY, HOST, ROOT, deb, packages  # noqa: F401 (fixture)

SCRIPT = ROOT / "scripts" / "build-installer.sh"
RECORDED = ("apt-get", "apt", "dpkg-query", "cmake", "debootstrap", "systemd-nspawn", "chroot", "unshare")


@pytest.fixture
def standins(tmp_path):
    """A PATH whose apt, dpkg-query, cmake, debootstrap, chroot and unshare
    record their calls and fail."""
    bin_dir = tmp_path / "standin-bin"
    bin_dir.mkdir()
    record = tmp_path / "calls"
    for name in RECORDED:
        tool = bin_dir / name
        tool.write_text(f'#!/bin/sh\necho "{name} $*" >>"{record}"\nexit 1\n')
        tool.chmod(0o755)
    return bin_dir, record


def run_script(args, env_settings, bin_dir, cwd, user=None, script=SCRIPT):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("ZAV_") and key != "SOURCE_DATE_EPOCH"}
    env.update(env_settings)
    env["PATH"] = f"{bin_dir}:{env['PATH']}"
    command = [str(script), *args]
    if user:
        command = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


SETTING_OF = {form: setting
              for setting, option, variable in (("host", "--server-host", "ZAV_SERVER_HOST"),
                                                ("key", "--server-key", "ZAV_SERVER_KEY"),
                                                ("package", "--client-package", "ZAV_CLIENT_PACKAGE"))
              for form in (option, option + "=", variable)}


def settings(packages, **changes):
    """Arguments and variables of a valid run with some settings changed, each
    change named by the form it is given in: "--server-key" (option and value
    apart), "--server-key=" (one argument) or "ZAV_SERVER_KEY" (a variable);
    None leaves the setting out. A package is named by its key in `packages`."""
    given = {"host": ("--server-host", HOST), "key": ("--server-key", GOOD_KEY),
             "package": ("--client-package", "standin")}
    for form, value in changes.items():
        given.pop(SETTING_OF[form])
        if value is not None:
            given[SETTING_OF[form]] = (form, value)
    args, env = [], {}
    for form, value in given.values():
        value = str(packages.get(value, value))
        if form.startswith("ZAV_"):
            env[form] = value
        elif form.endswith("="):
            args.append(form + value)
        else:
            args += [form, value]
    return args, env


KEY_43 = GOOD_KEY[:-1]
REFUSALS = [
    # (changes, the refusal's line(s))
    ({"--server-key": KEY_43},
     ["--server-key must be 44 characters of standard base64 (the server's 32-byte public key); it has 43."]),
    ({"ZAV_SERVER_KEY": KEY_43 + "AB"},
     ["ZAV_SERVER_KEY must be 44 characters of standard base64 (the server's 32-byte public key); it has 45."]),
    ({"--server-key=": "-" + GOOD_KEY[1:]},
     ["--server-key is not standard base64 of 32 bytes (43 characters of A-Z a-z 0-9 + / then '=')."]),
    ({"ZAV_SERVER_KEY": GOOD_KEY[:-2] + "=="},
     ["ZAV_SERVER_KEY is not standard base64 of 32 bytes (43 characters of A-Z a-z 0-9 + / then '=')."]),
    ({"--server-key": GOOD_KEY[:-2] + "B="},  # bits left over after 32 bytes
     ["--server-key is not standard base64 of 32 bytes (43 characters of A-Z a-z 0-9 + / then '=')."]),
    ({"--server-key": GOOD_KEY[:-4] + "T==="},
     ["--server-key is not standard base64 of 32 bytes (43 characters of A-Z a-z 0-9 + / then '=')."]),
    ({"--server-host": "https://suporte.example.com"},
     ["--server-host 'https://suporte.example.com' holds a scheme: give only the server's name or address, "
      "e.g. suporte.example.com."]),
    ({"ZAV_SERVER_HOST": "suporte.example.com/api"},
     ["ZAV_SERVER_HOST 'suporte.example.com/api' holds a path: give only the server's name or address, "
      "e.g. suporte.example.com."]),
    ({"--server-host=": "tec@suporte.example.com"},
     ["--server-host 'tec@suporte.example.com' holds user info: give only the server's name or address, "
      "e.g. suporte.example.com."]),
    ({"--server-host": "suporte example.com"},
     ["--server-host 'suporte example.com' holds white space: give only the server's name or address."]),
    # A port, any port: the client would ask the catalog, the rendezvous
    # server and the relay all on it, which no deployment serves.
    *(({form: host + port}, [f"{form.rstrip('=')} '{host}{port}' has a port: the catalog, the rendezvous server "
                              "and the relay would all be asked on that one port, which no deployment serves; "
                              f"give the host alone: {host}."])
      for form, host, port in (("--server-host", "suporte.example.com", ":21116"),
                               ("ZAV_SERVER_HOST", "suporte.example.com", ":21114"),
                               ("--server-host=", "10.0.0.7", ":443"),
                               ("--server-host", "[2001:db8::7]", ":21116"),
                               ("--server-host", "suporte.example.com", ":70000"),
                               ("--server-host", "suporte.example.com", ":0"),
                               ("--server-host", "suporte.example.com", ":99999999999999999999"))),
    ({"--server-host": "suporte_example.com"},
     ["--server-host 'suporte_example.com' is not a host name or address."]),
    ({"--server-host": "suporte.example.com:"},
     ["--server-host 'suporte.example.com:' is not a host name or address."]),
    ({"--server-host": "suporte.example.com:http"},
     ["--server-host 'suporte.example.com:http' is not a host name or address."]),
    ({"--client-package": "/nonexistent/rustdesk.deb"}, ["--client-package '/nonexistent/rustdesk.deb' does not exist."]),
    ({"ZAV_CLIENT_PACKAGE": "/"}, ["ZAV_CLIENT_PACKAGE '/' is not a file."]),
    ({"--client-package=": "not-a-deb"},
     ["--client-package '{not-a-deb}' is not a Debian package (no ar archive starting with debian-binary)."]),
    ({"--client-package": "no-control"},
     ["--client-package '{no-control}' is not a Debian package: dpkg-deb cannot read its control data."]),
    ({"ZAV_CLIENT_PACKAGE": "git-man"},
     ["ZAV_CLIENT_PACKAGE '{git-man}' is not the RustDesk client for amd64: its control data names the",
      "package 'git-man' for the architecture 'all' (expected 'rustdesk' for 'amd64')."]),
    ({"--client-package": "arm64"},
     ["--client-package '{arm64}' is not the RustDesk client for amd64: its control data names the",
      "package 'rustdesk' for the architecture 'arm64' (expected 'rustdesk' for 'amd64')."]),
    ({"--client-package": "other-name"},
     ["--client-package '{other-name}' is not the RustDesk client for amd64: its control data names the",
      "package 'rustdesk-beta' for the architecture 'amd64' (expected 'rustdesk' for 'amd64')."]),
    ({"--server-key": None},
     ["missing deployment settings: --server-key (ZAV_SERVER_KEY). All three are required."]),
    ({"--server-host": None, "--client-package": None},
     ["missing deployment settings: --server-host (ZAV_SERVER_HOST), --client-package (ZAV_CLIENT_PACKAGE). "
      "All three are required."]),
]


@pytest.mark.parametrize("changes, lines", REFUSALS)
def test_each_mistake_is_refused_before_anything_is_installed(tmp_path, packages, standins, changes, lines):
    bin_dir, record = standins
    build_dir = tmp_path / "build"
    args, env = settings(packages, **changes)
    done = run_script([*args, "--build-dir", str(build_dir)], env, bin_dir, tmp_path)
    assert done.returncode == 1, done.stderr
    expected = "".join("build-installer: " + line.format(**{k: v for k, v in packages.items()}) + "\n"
                       for line in lines)
    assert (done.stdout, done.stderr) == ("", expected)
    assert not record.exists(), record.read_text()
    assert not build_dir.exists()
    # The key is never shown back.
    assert GOOD_KEY[:40] not in done.stderr


def test_mistakes_in_several_settings_are_named_together(tmp_path, packages, standins):
    bin_dir, record = standins
    args, env = settings(packages, **{"--server-host=": "https://x.example.com", "--server-key": KEY_43,
                                       "ZAV_CLIENT_PACKAGE": "arm64"})
    done = run_script(args, env, bin_dir, tmp_path)
    lines = done.stderr.splitlines()
    assert done.returncode == 1
    assert [line.split("'")[0].split(" ")[1] for line in lines] == [
        "--server-host", "--server-key", "ZAV_CLIENT_PACKAGE", "package"]
    assert not record.exists()


@pytest.mark.parametrize("args, message", [
    (["--server-host"], "build-installer: --server-host needs a value"),
    (["--client-pkg=x.deb"], "build-installer: unknown argument '--client-pkg=x.deb'"),
])
def test_usage_mistakes(tmp_path, standins, args, message):
    bin_dir, record = standins
    done = run_script(args, {}, bin_dir, tmp_path)
    assert done.returncode == 2
    assert done.stderr.startswith(message + "\nusage: scripts/build-installer.sh")
    assert not record.exists()


@pytest.fixture
def public_dir():
    """A folder that an unprivileged user can read (pytest's own are root's only)."""
    with tempfile.TemporaryDirectory(prefix="trovandel-admin-") as where:
        os.chmod(where, 0o755)
        yield Path(where)


def test_a_run_without_root_says_so_first_and_creates_nothing(public_dir, packages, standins):
    """Valid settings, given in the '=' form, by a user who is not root: the
    one line says to run as root, before any package is looked at or listed."""
    bin_dir, record = standins
    os.chmod(bin_dir.parent, 0o755)
    package = public_dir / "rustdesk.deb"
    package.write_bytes(packages["standin"].read_bytes())
    package.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    build_dir = public_dir / "build"
    # The scripts copied where the user can reach them, wherever the checkout
    # is (a clone under a folder only root may enter, say): the script
    # refuses before it needs anything else of the checkout.
    shutil.copytree(SCRIPT.parent, public_dir / "scripts")
    script = public_dir / "scripts" / SCRIPT.name
    done = run_script([f"--server-host={HOST}", f"--server-key={GOOD_KEY}", f"--client-package={package}",
                       f"--build-dir={build_dir}"], {}, bin_dir, public_dir, user="nobody", script=script)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == ("build-installer: run this as root (e.g. in a root shell: su -): it makes a Debian 12 "
                           "root and installs the build packages there.\n")
    assert not record.exists()
    assert not build_dir.exists()


def test_no_installer_from_an_earlier_build_is_left_to_pass_for_this_one(tmp_path, packages, standins):
    """A refusal leaves the folder alone and says an earlier installer is still
    there; a build that starts and fails removes the earlier one first."""
    bin_dir, record = standins
    build_dir = tmp_path / "build"
    build_dir.mkdir()
    earlier = {build_dir / "Trovandel_Linux": b"earlier installer",
               build_dir / "Trovandel_Linux.manifest": b"installer_sha256=earlier\n"}
    for path, data in earlier.items():
        path.write_bytes(data)

    args, env = settings(packages, **{"--server-key": KEY_43})
    done = run_script([*args, "--build-dir", str(build_dir)], env, bin_dir, tmp_path)
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == (f"build-installer: nothing was built; {build_dir}/Trovandel_Linux "
                                            "from an earlier build is left as it was.")
    assert {path: path.read_bytes() for path in earlier} == earlier
    assert not record.exists()

    # debootstrap present (dpkg-query says so), then making the Debian 12
    # root (in a folder of this test's) fails.
    (bin_dir / "dpkg-query").write_text("#!/bin/sh\nprintf 'install ok installed'\n")
    args, env = settings(packages)
    env["ZAV_BUILD_ROOT_CACHE"] = str(tmp_path / "roots")
    done = run_script([*args, "--build-dir", str(build_dir)], env, bin_dir, tmp_path)
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == "build-installer: nothing was made."
    assert record.read_text().startswith("debootstrap --variant=minbase")
    assert not any(path.exists() for path in earlier)
