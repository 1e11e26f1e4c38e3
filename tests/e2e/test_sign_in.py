"""The sign-in dialogue against the test catalog: second factor, retries, refusals."""

import json

import pytest

from conftest import TECH_PASS, TECH_USER, TOKEN
from harness import (ALIAS, RETRY, SIGNED_IN, banner, fail, login, run_installer)

WRONG = "login falhou (status 401)"
TOTP_ACCOUNT = f"{TECH_USER}:{TECH_PASS}:JBSWY3DPEHPK3PXP"
PASSWORD_BODY = b'{"password":"s3nha\\u0026\\u003cforte\\u003e","username":"ana"}'
APP_PROMPT = "    Código 2FA (Authenticator): "
EMAIL_PROMPT = "    Código enviado por e-mail: "
# The session secret the catalog gives with its request for a code; sent
# back as it came, with the JSON writer's escapes.
CODE_SECRET = "sess<&>ão"


def sign_in_part(run):
    """The transcript up to the alias prompt (or all of it when the run ended)."""
    return run.out.split(ALIAS)[0]


def test_second_factor_then_signed_in(tmp_path, catalog_factory):
    catalog = catalog_factory(accounts=[f"{TECH_USER}:{TECH_PASS}:JBSWY3DPEHPK3PXP"], totp_code="123456")
    run = run_installer(tmp_path, f"{TECH_USER}\n{TECH_PASS}\n  123456 \n", ca=catalog.ca_path)
    assert sign_in_part(run) == banner() + login(totp=True) + SIGNED_IN
    bodies = catalog.request_bodies()
    assert bodies[0] == PASSWORD_BODY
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


# The desktop client's dialect: a request for a code carries a "secret", and
# the code goes back with it, without the password.
APP_BODY = ('{"secret":"sess\\u003c\\u0026\\u003eão","tfaCode":"123456","type":"email_code","username":"ana",'
            '"verificationCode":"123456"}')
EMAIL_BODY = '{"secret":"sess\\u003c\\u0026\\u003eão","type":"email_code","username":"ana","verificationCode":"123456"}'


@pytest.mark.parametrize("dialect, prompt, code_body", [
    pytest.param(dialect, prompt, body, id=dialect) for dialect, prompt, body in (
        ("tfa_check", APP_PROMPT, APP_BODY),
        ("email_check:tfa_check", APP_PROMPT, APP_BODY),
        ("email_check", EMAIL_PROMPT, EMAIL_BODY),
        ("email_check:email_check", EMAIL_PROMPT, EMAIL_BODY))])
def test_code_in_the_desktop_client_dialect(tmp_path, catalog_factory, dialect, prompt, code_body):
    catalog = catalog_factory(accounts=[TOTP_ACCOUNT], totp_code="123456", second_factor=dialect,
                              code_secret=CODE_SECRET)
    run = run_installer(tmp_path, f"{TECH_USER}\n{TECH_PASS}\n  123456 \n", ca=catalog.ca_path)
    assert sign_in_part(run) == banner() + login() + prompt + SIGNED_IN
    assert catalog.request_bodies()[:2] == [PASSWORD_BODY, code_body.encode()]
    assert run.returncode == 2  # input ended at the alias prompt
    shown = CODE_SECRET in run.out
    assert not shown, "the session secret reached the console"


@pytest.mark.parametrize("dialect, prompt", [pytest.param("tfa_check", APP_PROMPT, id="authenticator"),
                                             pytest.param("email_check", EMAIL_PROMPT, id="e-mail")])
def test_wrong_code_in_the_desktop_client_dialect_asks_everything_again(tmp_path, catalog_factory, dialect,
                                                                        prompt):
    catalog = catalog_factory(accounts=[TOTP_ACCOUNT], totp_code="123456", second_factor=dialect)
    answers = f"{TECH_USER}\n{TECH_PASS}\n000000\n s \n{TECH_USER}\n{TECH_PASS}\n123456\n"
    run = run_installer(tmp_path, answers, ca=catalog.ca_path)
    assert sign_in_part(run) == (banner() + login() + prompt + fail("Código 2FA inválido: " + WRONG) + RETRY
                                 + login() + prompt + SIGNED_IN)
    # Each attempt starts with the password; no request carries it with a code.
    bodies = [json.loads(b) for b in catalog.request_bodies()[:4]]
    assert [sorted(b) for b in bodies] == [["password", "username"], ["secret", *CODE_MEMBERS[dialect]]] * 2
    assert [b.get("verificationCode") for b in bodies] == [None, "000000", None, "123456"]


def test_code_asked_again_in_the_desktop_client_dialect_counts_as_wrong(tmp_path, catalog_factory):
    ask = {"body": '{"type":"email_check","tfa_type":"tfa_check","secret":"s1"}'}
    catalog = catalog_factory(script={"POST /api/login": [ask, ask]})
    run = run_installer(tmp_path, "a\nb\nc\nN\n", ca=catalog.ca_path)
    assert run.returncode == 0
    assert run.out == (banner() + login() + APP_PROMPT
                       + fail("Código 2FA inválido: o catálogo pediu o código novamente") + RETRY)


CODE_MEMBERS = {"tfa_check": ["tfaCode", "type", "username", "verificationCode"],
                "email_check": ["type", "username", "verificationCode"]}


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
