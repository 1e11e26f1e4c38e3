"""Group choice, role menu and the registration step against the test catalog."""

import json
from pathlib import Path

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ALIAS, INSTALL_OK, INVALID, PASSWORD_OK, PAUSE, REACHABLE, RESTART_OK, ROLE_MENU, SERVER_HOST,
                     SERVER_KEY, SERVER_OK, SIGNED_IN, banner, fail, get_id_ok, group_menu, login, ok, registered,
                     report, run_installer, step1_ok, step2_ok, step3_ok, step4_ok, step5_head, warn)
from transcripts import ending

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "address-book"
SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
HEAD = banner() + login() + SIGNED_IN + ALIAS
STEPS_1_TO_4 = step1_ok() + step2_ok() + step3_ok() + step4_ok()


@pytest.mark.parametrize("groups_reply, warning", [
    ({"status": 401, "body": '{"error":"token inválido"}'}, True),
    ({"body": '[{"id":1,"name":"A","parent_id":0},{"id":"2","name":"B","parent_id":0}]'}, True),
    ([{"action": "drop"}], True),
    ({"body": "[]"}, False),
    ({"body": "null"}, False),
])
def test_group_list_failures_go_on_without_group(tmp_path, catalog_factory, groups_reply, warning):
    replies = groups_reply if isinstance(groups_reply, list) else [groups_reply]
    catalog = catalog_factory(script={"GET /api/groups": replies})
    run = run_installer(tmp_path, SIGN_IN + "PDV-01\n3\n\n", ca=catalog.ca_path)
    assert run.out == (HEAD + (warn("Falha ao carregar grupos. Prosseguindo sem grupo.") if warning else "")
                       + ROLE_MENU + STEPS_1_TO_4
                       + ending(ok("Registrado no catálogo"), registered()))
    device = catalog.devices()[-1]
    assert (device["group_name"], device["device_role"]) == ("", "Servidor")


def test_menus_repeat_on_invalid_answers(tmp_path, catalog):
    answers = SIGN_IN + "PDV-01\nV\n1\nv\n2\n9\n Servidor\n\u00a02\u3000\n\n"
    run = run_installer(tmp_path, answers, ca=catalog.ca_path)
    top = group_menu(["Lojas", "Matriz"])
    assert run.out == (HEAD + top + INVALID + top
                       + group_menu(["Loja Centro", "Loja Norte"], selected="Lojas", back=True)
                       + top + ROLE_MENU + INVALID + ROLE_MENU + INVALID + ROLE_MENU
                       + STEPS_1_TO_4 + ending(ok("Registrado no grupo: Matriz"), registered("Matriz")))
    assert catalog.devices()[-1]["device_role"] == "Concentrador"


@pytest.mark.parametrize("fixture", sorted(p.name for p in FIXTURES.glob("*.json")))
def test_real_address_books_come_back_unchanged(tmp_path, catalog_factory, fixture):
    reply = (FIXTURES / fixture).read_bytes()
    catalog = catalog_factory(ab=reply)
    # The fixtures already hold 123456789: this machine has an ID of its own.
    run = run_installer(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", steer="get_id_answers=555000111\\n\n",
                        ca=catalog.ca_path)
    assert run.out.endswith(ending(ok("Registrado no catálogo"), registered(), "555000111"))
    before = json.loads(reply)["data"]
    after = catalog.address_book()
    hostname = open("/proc/sys/kernel/hostname").read().strip()
    entry = json.dumps({"id": "555000111", "username": "tecnico", "hostname": hostname, "alias": "PDV-01",
                        "platform": "Linux", "tags": [], "hash": "", "rd_server": SERVER_HOST,
                        "rd_relay": SERVER_HOST, "rd_key": SERVER_KEY}, separators=(",", ":"))
    # The book as read, byte for byte, with the entry inserted once: after the
    # last entry, or as a "peers" list of its own; tag colours added when none.
    assert after.count(entry) == 1
    without = after.replace("," + entry, "").replace('"peers":[' + entry + "],", "")
    if "tag_colors" not in before:
        without = without.replace(',"tag_colors":"{}"}', "}")
    assert without == before


def test_machine_already_in_the_book(tmp_path, catalog_factory):
    book = {"peers": [{"id": "123456789", "alias": "old"}], "tag_colors": "{}"}
    catalog = catalog_factory(ab={"data": json.dumps(book)})
    run = run_installer(tmp_path, SIGN_IN + "PDV-01\n0\n1\n\n", ca=catalog.ca_path)
    assert run.out.endswith(ending(ok("Dispositivo já estava no catálogo") + ok("Registrado no catálogo"),
                                   registered()))
    assert [r["path"] for r in catalog.requests()][-2:] == ["/api/ab", "/api/peers/update"]
    assert catalog.address_book() is None


@pytest.mark.parametrize("script, lines, record", [
    ({"POST /api/ab": [{"status": 201, "body": ""}]},
     warn("Erro ao salvar no catálogo (status 201)") + ok("Registrado no catálogo"),
     ("Registro no catálogo", False, "address book não salvo")),
    ({"POST /api/peers/update": [{"status": 201, "body": ""}]},
     warn("Erro ao sincronizar grupo/tipo na API."), ("Registro no catálogo", False, "erro na API")),
    ({"GET /api/ab": [{"status": 500, "body": "{}"}]},
     warn("Erro ao ler address book: status 500"), ("Registro no catálogo", False, "erro na API")),
    # Failed reads that some catalogs answer with status 200.
    ({"GET /api/ab": [{"body": '{"error":"token expirado"}'}]},
     warn("Erro ao ler address book: resposta com erro"), ("Registro no catálogo", False, "erro na API")),
    ({"GET /api/ab": [{"body": '{"updated_at":"2026-12-17T10:20:44"}'}]},
     warn("Erro ao ler address book: resposta sem data"), ("Registro no catálogo", False, "erro na API")),
])
def test_registration_outcomes(tmp_path, catalog_factory, script, lines, record):
    catalog = catalog_factory(script=script)
    run = run_installer(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", ca=catalog.ca_path)
    assert run.out.endswith(ending(lines, record))
    if "GET /api/ab" in script:
        # A read that yields no book: nothing written, no device record.
        assert [r["path"] for r in catalog.requests()][-1] == "/api/ab"
        assert catalog.address_book() is None and catalog.devices() == []


def test_dropped_address_book_read_sends_nothing(tmp_path, catalog_factory):
    catalog = catalog_factory(script={"GET /api/ab": [{"action": "drop_mid_body", "status": 200,
                                                       "body": '{"data":"{}"}', "cut_after": 4}]})
    run = run_installer(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", ca=catalog.ca_path)
    step5 = run.out.split(step5_head())[1]
    assert step5.startswith(get_id_ok() + "  ⚠ Erro ao ler address book: ")
    assert "Registro no catálogo           erro na API" in step5
    assert [r["path"] for r in catalog.requests()][-1] == "/api/ab"
    assert catalog.devices() == []


def test_user_unset_and_slow_client_answers(tmp_path, catalog):
    # A later client may fail with a status other than 0: still a failed attempt.
    steer = ("option_fail_times.key=1\npassword_fail_times=2\npassword_fail_output=fail:\\s\\sError: cannot set the "
             "permanent password\\n\\s\\sthe service is not ready\\n\n"
             "get_id_answers=0\\n|\\s\\n|Error: you must run as root\\n|fail:987654321\\n|987654321\\n\n")
    run = run_installer(tmp_path, SIGN_IN + "PDV-01\n0\n0\n\n", steer=steer, ca=catalog.ca_path, user=None)
    options = "".join(ok(n.ljust(35) + " configurado") for n in
                      ("custom-rendezvous-server", "relay-server", "api-server"))
    options += "  → Tentativa 1/3 para key...\n" + ok("key".ljust(35) + " configurado")
    options += ok("approve-mode".ljust(35) + " configurado")
    failure = "Error: cannot set the permanent password\n  the service is not ready"
    assert run.out == (HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + step1_ok()
                       + "\n[2/5] Configurando servidor...\n" + options + step3_ok()
                       + "\n[4/5] Configurando senha permanente...\n"
                       + warn("Tentativa 1/3: " + failure) + warn("Tentativa 2/3: " + failure)
                       + ok("Senha permanente definida")
                       + step5_head() + get_id_ok(4) + ok("Registrado no catálogo")
                       + report([INSTALL_OK, SERVER_OK, RESTART_OK, PASSWORD_OK, registered(), REACHABLE], "987654321")
                       + PAUSE)
    entry = json.loads(catalog.address_book())["peers"][-1]
    assert entry["username"] == "root" and entry["rd_server"] == SERVER_HOST
    assert catalog.devices()[-1]["id"] == "987654321"
