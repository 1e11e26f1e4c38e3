// Installer entry: the run sequence, the sign-in dialogue and the alias prompt.
#include <nss.h>
#include <openssl/ssl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "catalog/api.h"
#include "catalog/registration.h"
#include "catalog/transport.h"
#include "client/access_password.h"
#include "client/client_id.h"
#include "client/install_step.h"
#include "client/options.h"
#include "client/package.h"
#include "client/script_programs.h"
#include "client/service.h"
#include "console/input.h"
#include "console/io.h"
#include "console/menus.h"
#include "console/password_prompt.h"
#include "console/report.h"
#include "process/interrupt.h"
#include "process/library_memory.h"
#include "process/secure_memory.h"
#include "process/text.h"
#include "reachability/id_check.h"
#include "reachability/remote_access.h"
#include "reachability/server_address.h"
#include "settings/deployment.h"

namespace {

// Exit statuses besides 0 (every ending of a run) and 1 (not root).
constexpr int exitInputEnded = 2;      // standard input ended before anything was installed
constexpr int exitNoRandomSource = 3;  // no secure random bytes: no password, nothing installed
constexpr int exitMemoryUnprotected = 4;  // the TLS library's frees could not be made to wipe

struct session {
  std::string token;
  std::string loginUser;
};

std::string readAnswer() {
  inputLine line = readLine(stdinReader());
  std::string answer = line.status == lineStatus::line ? trimSpace(line.text) : std::string();
  // The untrimmed line may be the second-factor code.
  wipe(line.text);
  return answer;
}

// Asks whether to try again; true for S/s.
bool tryAgain() {
  writeOut("    Tentar novamente? (S/N): ");
  return upperAscii(readAnswer()) == "S";
}

// The code prompt for the way the catalog asked for the code.
const char* codePrompt(codeRequest asked) {
  return asked == codeRequest::email ? "    Código enviado por e-mail: " : "    Código 2FA (Authenticator): ";
}

// Signs the technician in; nothing when they give up.
std::optional<session> signIn() {
  for (;;) {
    session s;
    writeOut("    Usuário: ");
    s.loginUser = readAnswer();
    std::string loginPass = readPassword("    Senha: ");

    loginOutcome first = apiLogin(s.loginUser, loginPass, "");
    if (!first.error.empty()) {
      wipe(loginPass);
      fail("Credenciais inválidas: " + first.error);
      if (tryAgain()) continue;
      return std::nullopt;
    }
    if (first.code == codeRequest::none) {
      wipe(loginPass);
      s.token = std::move(first.token);
      return s;
    }

    writeOut(codePrompt(first.code));
    std::string code = readAnswer();
    // Asked with "require_totp", the catalog takes the code beside the
    // password; asked in the desktop client's dialect, with the secret of
    // its request and without the password.
    loginOutcome second = first.code == codeRequest::totp ? apiLogin(s.loginUser, loginPass, code)
                                                          : apiSendCode(s.loginUser, first, code);
    wipe(loginPass);
    wipe(code);
    wipe(first.secret);
    wipe(second.secret);
    if (second.error.empty() && second.code == codeRequest::none && !second.token.empty()) {
      s.token = std::move(second.token);
      return s;
    }
    // Asked for a code again after one was sent: the code was not taken.
    std::string reason = second.error.empty() ? "o catálogo pediu o código novamente" : second.error;
    fail("Código 2FA inválido: " + reason);
    if (tryAgain()) continue;
    return std::nullopt;
  }
}

std::optional<std::string> askAlias() {
  for (;;) {
    writeOut("\n[!] Digite o APELIDO desta máquina (Ex: PDV-01, CAIXA, GERENTE): ");
    inputLine line = readLine(stdinReader());
    if (line.status == lineStatus::end) return std::nullopt;
    std::string alias = line.status == lineStatus::line ? trimSpace(line.text) : std::string();
    if (!alias.empty()) return alias;
    warn("O apelido é obrigatório!");
  }
}

// The group chosen (empty: none); nullopt when the input ended first.
std::optional<std::string> chooseGroup(const std::string& token) {
  groupsOutcome fetched = fetchGroups(token);
  if (!fetched.error.empty()) {
    warn("Falha ao carregar grupos. Prosseguindo sem grupo.");
    return std::string();
  }
  if (fetched.groups.empty()) return std::string();
  return selectGroup(fetched.groups);
}

int stopForEndOfInput(session& s) {
  fail("Entrada encerrada antes do fim das perguntas: nada foi instalado.");
  wipe(s.token);
  httpsShutdown();
  return exitInputEnded;
}

}  // namespace

int main() {
  // No core file, and no process of another user, can read a secret out of
  // this one.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Before OpenSSL allocates anything.
  const bool cryptoWipes = useWipingCryptoMemory();
  // A static binary must not load the target's NSS modules or OpenSSL config
  // built for another libc.
  __nss_configure_lookup("hosts", "files dns");
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);

  if (getuid() != 0) {
    writeOut("[!] Execute como ROOT: sudo ./Trovandel_Linux\n");
    return 1;
  }
  if (!cryptoWipes) {
    fail("A memória do instalador não pôde ser protegida: nada foi feito.");
    return exitMemoryUnprotected;
  }
  installInterruptHandlers();

  header("Instalador Customizado RustDesk - ZAV");
  writeOut("\n[!] Autenticação no catálogo ZAV:\n");
  std::optional<session> signedIn = signIn();
  // Short answers (a six-digit code, a short password) lived inside string
  // objects on the stack of the calls that are now done.
  scrubStack();
  if (!signedIn) {
    httpsShutdown();
    return 0;
  }
  session& s = *signedIn;
  ok("Autenticado com sucesso");

  std::optional<std::string> customAlias = askAlias();
  if (!customAlias) return stopForEndOfInput(s);

  std::optional<std::string> chosenGroup = chooseGroup(s.token);
  if (!chosenGroup) return stopForEndOfInput(s);
  std::string customGroup = std::move(*chosenGroup);

  std::optional<std::string> deviceRole = selectRole();
  if (!deviceRole) return stopForEndOfInput(s);

  std::optional<std::string> generated = generatePassword(16);
  if (!generated) {
    fail("Fonte segura de números aleatórios indisponível: nenhuma senha foi gerada e nada foi instalado.");
    wipe(s.token);
    httpsShutdown();
    return exitNoRandomSource;
  }
  std::string machinePass = std::move(*generated);

  step(1, 5, "Instalando RustDesk");
  const bool installed = installClient(debBytes(), packageScriptPrograms());
  std::string rdID;
  if (installed) {
    step(2, 5, "Configurando servidor");
    configureServer();

    step(3, 5, "Reiniciando serviço RustDesk");
    restartService();

    step(4, 5, "Configurando senha permanente");
    setPermanentPassword(machinePass);

    step(5, 5, "Registrando no catálogo da API");
    rdID = getRustDeskID();
    serverVerdict verdict = serverVerdict::notAsked;
    if (rdID.empty()) {
      fail("Não foi possível obter o ID após 15 tentativas.");
      addResult("Registro no catálogo", false, "ID não obtido");
    } else {
      // The catalog gets the ID the server knows: the client may have taken
      // a new one at its first contact.
      idCheck checked = confirmIDOnline(std::move(rdID), onlineQueryAddress(serverHost));
      rdID = std::move(checked.id);
      verdict = checked.verdict;
      registrationOutcome registered = registerWithGroup(s.token, rdID, *customAlias, customGroup, *deviceRole,
                                                         machinePass, s.loginUser);
      addResult("Registro no catálogo", registered.passed, std::move(registered.detail));
    }
    const sessionFindings findings = findSessionProblems();
    warnFindings(findings);
    addResult("Acesso remoto", remoteAccessPassed(verdict, findings), remoteAccessDetail(verdict, findings));
  }
  wipe(machinePass);
  wipe(s.token);
  httpsShutdown();
  scrubStack();

  printSummary(rdID);
  if (installed) console::pause();
  removePackageFile();
  return 0;
}
