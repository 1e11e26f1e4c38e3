"""Every way a run can end, and the install and restart outcomes around the service."""

import os
import signal
import subprocess
import time

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ACTIVE, ALIAS, APT_OUT, DEB_PATH, INSTALLER, INSTALL_OK, NOT_STARTED, PASSWORD_OK, PAUSE,
                     PRIVILEGES, REACHABLE, RESTART_OK, RETRY, ROLE_MENU, SERVER_OK, SIGNED_IN, STANDINS, WAIT,
                     apt_again, banner, fail, get_id_ok, group_menu, login, ok, registered, report, run_installer, step,
                     step1_ok, step2_ok, step4_ok, step5_head, warn)

SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
BEFORE_STEPS = banner() + login() + SIGNED_IN + ALIAS + group_menu(["Lojas", "Matriz"]) + ROLE_MENU
ANSWERS = SIGN_IN + "PDV-01\n0\n0\n"


def test_not_root_prints_only_the_refusal(tmp_path):
    # Real user id not 0 while the effective one is: still refused.
    run = run_installer(tmp_path, "", pre_exec=lambda: os.setresuid(65534, 0, 0))
    assert run.returncode == 1
    assert run.out == "[!] Execute como ROOT: sudo ./Trovandel_Linux\n"
    assert run.calls() == []


def test_package_file_cannot_be_written(tmp_path, catalog):
    DEB_PATH.mkdir()
    (DEB_PATH / "keep").write_text("x")
    run = run_installer(tmp_path, ANSWERS + "\n", ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == (BEFORE_STEPS + step(1, "Instalando RustDesk")
                       + fail(f"Erro ao extrair pacote: remove {DEB_PATH}: directory not empty")
                       + report([("Instalação do RustDesk", False, "erro ao extrair")]))
    assert (DEB_PATH / "keep").read_text() == "x"
    (DEB_PATH / "keep").unlink()
    DEB_PATH.rmdir()


@pytest.mark.parametrize("steer, error", [
    ("apt_exit=100\n", "exit status 100"),
    ("apt_signal=KILL\n", "signal: killed"),
])
def test_apt_failure_ends_with_the_report(tmp_path, catalog, steer, error):
    run = run_installer(tmp_path, ANSWERS, steer=steer, ca=catalog.ca_path)
    assert run.returncode == 0
    # Tried once more after `apt update`.
    assert run.out == (BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + apt_again(error)
                       + fail("Erro ao instalar .deb: " + error)
                       + report([("Instalação do RustDesk", False, "apt install falhou")]))
    assert [c for c in run.calls() if c.startswith("apt")] == [
        "apt install -y /tmp/rustdesk_zav.deb", "apt update", "apt install -y /tmp/rustdesk_zav.deb"]
    assert not DEB_PATH.exists()


def test_apt_missing_from_path(tmp_path, catalog):
    tools = tmp_path / "tools"
    tools.mkdir()
    for name in ("systemctl", "rustdesk", "stty", "python3", "bc"):
        (tools / name).symlink_to(STANDINS / name)
    run = run_installer(tmp_path, ANSWERS, ca=catalog.ca_path, path=str(tools))
    missing = 'exec: "apt": executable file not found in $PATH'
    assert run.out.endswith(step(1, "Instalando RustDesk")
                            + warn(f"apt install falhou ({missing}): atualizando as listas de pacotes e tentando de novo")
                            + warn(f"apt update falhou: {missing}")
                            + fail(f"Erro ao instalar .deb: {missing}")
                            + report([("Instalação do RustDesk", False, "apt install falhou")]))
    assert not DEB_PATH.exists()


def test_restart_recovers_in_the_second_wait(tmp_path, catalog):
    steer = "is_active_answers=inactive,active,inactive,inactive,active\n"
    run = run_installer(tmp_path, ANSWERS + "\n", steer=steer, ca=catalog.ca_path)
    assert run.out == (BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + WAIT + "." + ACTIVE
                       + ok("RustDesk instalado e serviço ativo") + step2_ok()
                       + step(3, "Reiniciando serviço RustDesk") + warn("Aguardando serviço...")
                       + WAIT + "." + ACTIVE + step4_ok() + step5_head() + get_id_ok()
                       + ok("Registrado no catálogo")
                       + report([INSTALL_OK, SERVER_OK, ("Reinicialização do serviço", True, "segunda tentativa"),
                                 PASSWORD_OK, registered(), REACHABLE], "123456789")
                       + PAUSE)
    # The restart's own output never reaches the console.
    assert "restart-noise" not in run.out


def test_package_file_stays_until_enter(tmp_path, catalog):
    env = dict(PATH=str(STANDINS), STANDIN_DIR=str(tmp_path), HOME="/root", USER="tecnico",
               SSL_CERT_FILE=str(catalog.ca_path))
    proc = subprocess.Popen([str(INSTALLER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    proc.stdin.write(ANSWERS.encode())
    proc.stdin.flush()
    seen = b""
    os.set_blocking(proc.stdout.fileno(), False)
    deadline = time.monotonic() + 60
    while not seen.endswith("Pressione ENTER para fechar...".encode()):
        assert time.monotonic() < deadline, seen.decode(errors="replace")
        chunk = proc.stdout.read()
        seen += chunk or b""
        time.sleep(0.05)
    assert DEB_PATH.is_file()
    proc.stdin.write(b"\n")
    proc.stdin.close()
    assert proc.wait(timeout=10) == 0
    assert not DEB_PATH.exists()


def test_sigterm_while_apt_runs_removes_the_package(tmp_path, catalog):
    (tmp_path / "standin").mkdir()
    (tmp_path / "standin" / "steer").write_text("apt_sleep=3\n")
    env = dict(PATH=str(STANDINS), STANDIN_DIR=str(tmp_path / "standin"), HOME="/root", USER="tecnico",
               SSL_CERT_FILE=str(catalog.ca_path))
    proc = subprocess.Popen([str(INSTALLER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    proc.stdin.write(ANSWERS.encode())
    proc.stdin.close()
    deadline = time.monotonic() + 30
    while "apt" not in ((tmp_path / "standin" / "calls.log").read_text()
                        if (tmp_path / "standin" / "calls.log").exists() else ""):
        assert time.monotonic() < deadline
        time.sleep(0.05)
    assert DEB_PATH.is_file()
    started = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(timeout=20) == 128 + signal.SIGTERM
    # The installer waited for apt to end before leaving.
    assert time.monotonic() - started > 1.5
    assert not DEB_PATH.exists()


def test_end_of_input_at_the_alias_prompt_stops_without_installing(tmp_path, catalog):
    run = run_installer(tmp_path, SIGN_IN + "   \n", ca=catalog.ca_path)
    assert run.returncode == 2
    assert run.out == (banner() + login() + SIGNED_IN + ALIAS + warn("O apelido é obrigatório!") + ALIAS
                       + fail("Entrada encerrada antes do fim das perguntas: nada foi instalado."))
    assert run.calls() == []


@pytest.mark.slow
def test_service_never_active_in_step_one(tmp_path, catalog):
    run = run_installer(tmp_path, ANSWERS, steer="is_active_answers=inactive\n", ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == (BEFORE_STEPS + step(1, "Instalando RustDesk") + APT_OUT + WAIT + "." * 30 + NOT_STARTED
                       + report([("Instalação do RustDesk", False, "serviço não iniciou")]))
    assert not DEB_PATH.exists()


@pytest.mark.slow
def test_a_client_without_privileges_fails_every_later_step(tmp_path, catalog):
    # A client run from elsewhere than /usr, or not as root: every command
    # exits 0 and prints the same refusal.
    steer = "is_active_answers=active,empty\nprivileges_missing=1\n"
    run = run_installer(tmp_path, ANSWERS + "\n", steer=steer, ca=catalog.ca_path)
    assert run.returncode == 0
    options = ""
    for name in ("custom-rendezvous-server", "relay-server", "api-server", "key", "approve-mode"):
        options += f"  → Tentativa 1/3 para {name}...\n  → Tentativa 2/3 para {name}...\n"
        options += warn(f"--option {name} falhou: {PRIVILEGES}")
    assert run.out == (BEFORE_STEPS + step1_ok() + step(2, "Configurando servidor") + options
                       + step(3, "Reiniciando serviço RustDesk") + warn("Aguardando serviço...")
                       + WAIT + "." * 30 + NOT_STARTED + fail("Serviço não está ativo!")
                       + step(4, "Configurando senha permanente")
                       + warn(f"Tentativa 1/3: {PRIVILEGES}") + warn(f"Tentativa 2/3: {PRIVILEGES}")
                       + warn(f"Tentativa 3/3: {PRIVILEGES}")
                       + fail("Não foi possível definir a senha após 3 tentativas")
                       + step5_head() + "  → Obtendo ID RustDesk" + "." * 15 + " ❌\n"
                       + fail("Não foi possível obter o ID após 15 tentativas.")
                       + report([INSTALL_OK, ("Configuração de servidor", False, "5 opção(ões) falharam"),
                                 ("Reinicialização do serviço", False, "não está active"),
                                 ("Senha permanente", False, ""),
                                 ("Registro no catálogo", False, "ID não obtido"),
                                 ("Acesso remoto", False, "ID não obtido")])
                       + PAUSE)
    assert not DEB_PATH.exists()
