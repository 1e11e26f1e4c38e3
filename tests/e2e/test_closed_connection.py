"""A kept-alive connection that the catalog closes just as a request arrives:
each of the installer's requests goes out once, fails with the error of the
dropped connection, and the run goes on as that request's failure says."""

import pytest

from conftest import TECH_PASS, TECH_USER
from harness import (ALIAS, RETRY, ROLE_MENU, SIGNED_IN, banner, fail, group_menu, login, ok, registered, run_installer,
                     step1_ok, step2_ok, step3_ok, step4_ok, warn)
from transcripts import ending

DROPPED = "Empty reply from server"
DROP = [{"action": "drop_if_reused"}]
SIGN_IN = f"{TECH_USER}\n{TECH_PASS}\n"
HEAD = banner() + login() + SIGNED_IN + ALIAS
STEPS_1_TO_4 = step1_ok() + step2_ok() + step3_ok() + step4_ok()
API_ERROR = ("Registro no catálogo", False, "erro na API")
NOT_SAVED = ("Registro no catálogo", False, "address book não salvo")
# A stored book with an entry, so that a refused write is followed by a re-read.
STORED_BOOK = {"data": '{"peers":[{"id":"402211876","tags":[]}],"tag_colors":"{}"}'}


def sent_once_on_a_reused_connection(catalog, method, path):
    """The request arrived once, on the connection of the request before it."""
    requests = catalog.requests()
    matching = [i for i, r in enumerate(requests) if (r["method"], r["path"]) == (method, path)]
    assert len(matching) == 1, [(r["conn"], r["method"], r["path"]) for r in requests]
    assert matching[0] > 0 and requests[matching[0]]["conn"] == requests[matching[0] - 1]["conn"]


@pytest.mark.parametrize("totp, answers, shown", [
    # The first attempt fails and opens the connection; the second reuses it.
    pytest.param(False, f"{TECH_USER}\nerrada\nS\n{TECH_USER}\n{TECH_PASS}\nN\n",
                 login() + fail("Credenciais inválidas: login falhou (status 401)") + RETRY
                 + login() + fail("Credenciais inválidas: " + DROPPED) + RETRY, id="password"),
    # The request with the code follows the one that asked for it.
    pytest.param(True, f"{TECH_USER}\n{TECH_PASS}\n123456\nN\n",
                 login(totp=True) + fail("Código 2FA inválido: " + DROPPED) + RETRY, id="code"),
])
def test_sign_in_is_sent_once(tmp_path, catalog_factory, totp, answers, shown):
    account = f"{TECH_USER}:{TECH_PASS}" + (":JBSWY3DPEHPK3PXP" if totp else "")
    catalog = catalog_factory(accounts=[account], totp_code="123456", script={"POST /api/login": [{}] + DROP})
    run = run_installer(tmp_path, answers, ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == banner() + shown
    requests = catalog.requests()
    assert [(r["conn"], r["path"]) for r in requests] == [(1, "/api/login")] * 2
    assert ("totp_code" in requests[1]["body"]) == totp


@pytest.mark.parametrize("request_line, answers, shown, book_stored, devices", [
    pytest.param("GET /api/groups", SIGN_IN + "PDV-01\n0\n\n",
                 HEAD + warn("Falha ao carregar grupos. Prosseguindo sem grupo.") + ROLE_MENU + STEPS_1_TO_4
                 + ending(ok("Registrado no catálogo"), registered()), True, 1, id="group-list"),
    pytest.param("GET /api/ab", SIGN_IN + "PDV-01\n0\n0\n\n",
                 HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + STEPS_1_TO_4
                 + ending(warn("Erro ao ler address book: " + DROPPED), API_ERROR), False, 0,
                 id="address-book-read"),
    # The write is refused; the book read again still holds its entry, so no
    # restoring write follows (the write was sent once).
    pytest.param("POST /api/ab", SIGN_IN + "PDV-01\n0\n0\n\n",
                 HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + STEPS_1_TO_4
                 + ending(warn("Erro ao salvar no catálogo (status 0)")
                          + ok("Address book conferido: nenhuma entrada perdida") + ok("Registrado no catálogo"),
                          NOT_SAVED),
                 False, 1, id="address-book-write"),
    pytest.param("POST /api/peers/update", SIGN_IN + "PDV-01\n0\n0\n\n",
                 HEAD + group_menu(["Lojas", "Matriz"]) + ROLE_MENU + STEPS_1_TO_4
                 + ending(warn("Erro ao sincronizar grupo/tipo na API."), API_ERROR), True, 0, id="device-record"),
])
def test_catalog_requests_are_sent_once(tmp_path, catalog_factory, request_line, answers, shown, book_stored,
                                        devices):
    catalog = catalog_factory(script={request_line: DROP}, ab=STORED_BOOK)
    run = run_installer(tmp_path, answers, ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == shown
    method, path = request_line.split(" ")
    sent_once_on_a_reused_connection(catalog, method, path)
    assert (catalog.address_book() is not None) == book_stored
    assert len(catalog.devices()) == devices
