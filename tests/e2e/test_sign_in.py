"""The sign-in dialogue against the test catalog: second factor, retries, refusals."""

import pytest

from conftest import TECH_PASS, TECH_USER, TOKEN
from harness import (ALIAS, RETRY, SIGNED_IN, banner, fail, login, run_installer)

WRONG = "login falhou (status 401)"


def sign_in_part(run):
    """The transcript up to the alias prompt (or all of it when the run ended)."""
    return run.out.split(ALIAS)[0]


def test_second_factor_then_signed_in(tmp_path, catalog_factory):
    catalog = catalog_factory(accounts=[f"{TECH_USER}:{TECH_PASS}:JBSWY3DPEHPK3PXP"], totp_code="123456")
    run = run_installer(tmp_path, f"{TECH_USER}\n{TECH_PASS}\n  123456 \n", ca=catalog.ca_path)
    assert sign_in_part(run) == banner() + login(totp=True) + SIGNED_IN
    bodies = catalog.request_bodies()
    assert bodies[0] == b'{"password":"s3nha\\u0026\\u003cforte\\u003e","username":"ana"}'
    assert bodies[1] == b'{"password":"s3nha\\u0026\\u003cforte\\u003e","totp_code":"123456","username":"ana"}'
    assert run.returncode == 2  # input ended at the alias prompt


def test_wrong_code_asks_everything_again(tmp_path, catalog_factory):
    catalog = catalog_factory(accounts=[f"{TECH_USER}:{TECH_PASS}:JBSWY3DPEHPK3PXP"], totp_code="123456")
    answers = f"{TECH_USER}\n{TECH_PASS}\n000000\n s \n{TECH_USER}\n{TECH_PASS}\n123456\n"
    run = run_installer(tmp_path, answers, ca=catalog.ca_path)
    assert sign_in_part(run) == (banner() + login(totp=True) + fail("Código 2FA inválido: " + WRONG) + RETRY
                                 + login(totp=True) + SIGNED_IN)


def test_code_asked_again_after_a_code_counts_as_wrong(tmp_path, catalog_factory):
    script = {"POST /api/login": [{"body": '{"require_totp":true}'}, {"body": '{"REQUIRE_TOTP":true}'}]}
    catalog = catalog_factory(script=script)
    run = run_installer(tmp_path, "a\nb\nc\nN\n", ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == (banner() + login(totp=True)
                       + fail("Código 2FA inválido: o catálogo pediu o código novamente") + RETRY)


@pytest.mark.parametrize("answer", ["N\n", "SIM\n", "\n", ""])
def test_giving_up_ends_the_run(tmp_path, catalog, answer):
    run = run_installer(tmp_path, f"{TECH_USER}\nerrada\n{answer}", ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == banner() + login() + fail("Credenciais inválidas: " + WRONG) + RETRY
    assert run.calls() == []


@pytest.mark.parametrize("reply, outcome", [
    ({"status": 401, "body": '{"access_token":"tok-401"}'}, None),
    ({"status": 500, "body": "<html><body>Internal Server Error</body></html>"}, "login falhou (status 500)"),
    ({"status": 200, "body": "{}"}, "login falhou (status 200)"),
    ({"status": 200, "body": '{"require_totp":false,"access_token":"t"} trailing'}, None),
    ({"status": 200, "body": '{"expires_in":1e2147483648,"access_token":"t"}'}, None),
    # A body that breaks off: the transfer's error, not a refusal by the catalog.
    ({"action": "drop_mid_body", "body": '{"access_token":"tok-cut"}', "cut_after": 10},
     "transfer closed with 16 bytes remaining to read"),
    ({"action": "reset_mid_body", "body": '{"access_token":"tok-cut"}', "cut_after": 10},
     "Recv failure: Connection reset by peer"),
    # Broken off after a whole value: that value is the reply, as with trailing text.
    ({"action": "drop_mid_body", "body": '{"access_token":"tok-cut"}   ', "cut_after": 26}, None),
])
def test_reply_members_decide_not_the_status(tmp_path, catalog_factory, reply, outcome):
    catalog = catalog_factory(script={"POST /api/login": [reply]})
    run = run_installer(tmp_path, "u\np\nN\n", ca=catalog.ca_path)
    if outcome is None:
        assert sign_in_part(run) == banner() + login() + SIGNED_IN
    else:
        assert run.out == banner() + login() + fail("Credenciais inválidas: " + outcome) + RETRY


def test_untrusted_certificate_is_refused(tmp_path, catalog_factory):
    catalog = catalog_factory(cert="selfsigned")
    run = run_installer(tmp_path, f"{TECH_USER}\n{TECH_PASS}\nN\n", ca=catalog.ca_path)
    assert run.returncode == 0
    first = run.out.split("\n")
    line = [l for l in first if "Credenciais inválidas" in l][0]
    assert line.startswith("  ❌ Credenciais inválidas: ")
    assert "certificate" in line.lower()
    assert catalog.requests() == []
    assert TECH_PASS not in run.out


def test_no_catalog_listening(tmp_path):
    run = run_installer(tmp_path, "u\np\nN\n")
    line = [l for l in run.out.split("\n") if "Credenciais inválidas" in l][0]
    assert "47443" in line or "connect" in line.lower()


def test_password_is_trimmed_and_token_kept_secret(tmp_path, catalog):
    run = run_installer(tmp_path, f"  {TECH_USER} \n\t{TECH_PASS} \n", ca=catalog.ca_path)
    assert sign_in_part(run) == banner() + login() + SIGNED_IN
    assert TOKEN not in run.out
