// The registration step against a scripted catalog: what is sent, what is
// printed and how the report's record ends, above all when the catalog
// refuses the address book or loses entries on the way.
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "catalog/address_book.h"
#include "catalog/registration.h"
#include "catalog/transport.h"
#include "catalog/json_write.h"
#include "settings/deployment.h"
#include "support/console_fixture.h"

namespace {

struct sent {
  std::string method, path, body;
};

std::deque<httpReply> replies;
std::vector<sent> requests;

httpReply fakeSend(const httpRequest& request) {
  requests.push_back({request.method, request.url.substr(apiBase.size()), request.body});
  if (replies.empty()) return {true, 200, "", ""};
  httpReply reply = replies.front();
  replies.pop_front();
  return reply;
}

httpReply status(long code, std::string body = "") { return {true, code, std::move(body), ""}; }
httpReply noReply() { return {false, 0, "", "Connection refused"}; }
httpReply bookReply(const std::string& book) { return status(200, writeTable({{"data", book}})); }

const std::string storedBook =
    R"({"tags":[],"peers":[{"id":"111","username":"","hostname":"","alias":"","platform":"",)"
    R"("tags":[""],"hash":""},{"id":"222","username":"ana","hostname":"pc","alias":"Caixa","platform":"Windows",)"
    R"("tags":["Loja"],"hash":"x"}],"tag_colors":"{\"Loja\":1}"})";
const std::string afterDeletion = R"({"tags":[],"peers":[],"tag_colors":"{}"})";
const std::string partlyBack =
    R"({"peers":[{"id":"222","username":"ana","hostname":"pc","alias":"Caixa","platform":"Windows",)"
    R"("tags":["Loja"],"hash":"x"},{"id":"999000999"}]})";

struct registrationTest : consoleFixture {
  void SetUp() override {
    consoleFixture::SetUp();
    httpsSend = fakeSend;
    replies.clear();
    requests.clear();
    setenv("USER", "tecnico", 1);
  }
  void TearDown() override {
    httpsSend = httpsSendReal;
    consoleFixture::TearDown();
  }
  registrationOutcome run(const std::string& group = "") {
    return registerWithGroup("tok", "999000999", "PDV-01", group, "PDV", "senha-da-maquina", "ana");
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> list;
    for (const sent& r : requests) list.push_back(r.method + " " + r.path);
    return list;
  }
};

const std::string GET = "GET /api/ab", POST = "POST /api/ab", DEVICE = "POST /api/peers/update";

TEST_F(registrationTest, MachineIsAddedAndRecorded) {
  replies = {bookReply(storedBook), status(200), status(200)};
  registrationOutcome outcome = run("Lojas");
  EXPECT_TRUE(outcome.passed);
  EXPECT_EQ(outcome.detail, "grupo: Lojas");
  EXPECT_EQ(out, "  ✓ Registrado no grupo: Lojas\n");
  ASSERT_EQ(calls(), (std::vector<std::string>{GET, POST, DEVICE}));
  std::string book = readBookText(200, requests[1].body).text;
  std::string entry = R"({"id":"999000999","username":"tecnico","hostname":")" + machineHostName() +
                      R"(","alias":"PDV-01","platform":"Linux","tags":[],"hash":"","rd_server":")" +
                      std::string(serverHost) + R"(","rd_relay":")" + std::string(serverHost) + R"(","rd_key":")" +
                      std::string(serverKey) + R"("})";
  std::string expected = storedBook;
  expected.insert(expected.find(R"(],"tag_colors")"), "," + entry);
  EXPECT_EQ(book, expected);
  EXPECT_EQ(requests[2].body,
            R"({"alias":"PDV-01","device_role":"PDV","group_name":"Lojas","id":"999000999","is_new":false,)"
            R"("rd_pass":"senha-da-maquina","registered_by":"ana","via_installer":true})");
}

TEST_F(registrationTest, Outcomes) {
  struct row {
    const char* what;
    std::vector<httpReply> script;
    std::vector<std::string> calls;
    std::string lines;
    registrationOutcome outcome;
  };
  const registrationOutcome done{true, "sem grupo"}, apiError{false, "erro na API"},
      notSaved{false, "address book não salvo"};
  const std::string registered = "  ✓ Registrado no catálogo\n";
  const std::string refused = "  ⚠ Erro ao salvar no catálogo (status 500)\n";
  const row rows[] = {
      {"already there", {bookReply(R"({"peers":[{"id":"999000999"}]})"), status(200)}, {GET, DEVICE},
       "  ✓ Dispositivo já estava no catálogo\n" + registered, done},
      {"read without a reply", {noReply()}, {GET}, "  ⚠ Erro ao ler address book: Connection refused\n", apiError},
      {"read answered with an error", {status(200, R"({"error":"token expirado"})")}, {GET},
       "  ⚠ Erro ao ler address book: resposta com erro\n", apiError},
      {"read without data", {status(200, R"({"updated_at":"2026-01-01"})")}, {GET},
       "  ⚠ Erro ao ler address book: resposta sem data\n", apiError},
      {"device record refused", {bookReply(storedBook), status(200), status(201)}, {GET, POST, DEVICE},
       "  ⚠ Erro ao sincronizar grupo/tipo na API.\n", apiError},
      {"write refused, nothing lost", {bookReply(storedBook), status(500), bookReply(storedBook), status(200)},
       {GET, POST, GET, DEVICE},
       refused + "  ✓ Address book conferido: nenhuma entrada perdida\n" + registered, notSaved},
      {"write refused, entries deleted: put back",
       {bookReply(storedBook), status(500), bookReply(afterDeletion), status(200), status(200)},
       {GET, POST, GET, POST, DEVICE}, refused + "  ⚠ Address book restaurado como estava\n" + registered, notSaved},
      {"write refused, some entries back: put back",
       {bookReply(storedBook), status(500), bookReply(partlyBack), status(200), status(200)},
       {GET, POST, GET, POST, DEVICE}, refused + "  ⚠ Address book restaurado como estava\n" + registered, notSaved},
      {"write refused, book emptied", {bookReply(storedBook), status(500), bookReply(""), status(200), status(200)},
       {GET, POST, GET, POST, DEVICE}, refused + "  ⚠ Address book restaurado como estava\n" + registered, notSaved},
      {"write without a reply, entries deleted",
       {bookReply(storedBook), noReply(), bookReply(afterDeletion), status(200), status(200)},
       {GET, POST, GET, POST, DEVICE},
       "  ⚠ Erro ao salvar no catálogo (status 0)\n  ⚠ Address book restaurado como estava\n" + registered, notSaved},
      {"putting back refused",
       {bookReply(storedBook), status(500), bookReply(afterDeletion), status(500), status(200)},
       {GET, POST, GET, POST, DEVICE},
       refused + "  ⚠ Address book pode ter perdido entradas: restauração falhou (status 500)\n" + registered,
       notSaved},
      {"putting back without a reply",
       {bookReply(storedBook), status(500), bookReply(afterDeletion), noReply(), status(200)},
       {GET, POST, GET, POST, DEVICE},
       refused + "  ⚠ Address book pode ter perdido entradas: restauração falhou (status 0)\n" + registered,
       notSaved},
      {"second read without a reply: nothing written on a guess",
       {bookReply(storedBook), status(500), noReply(), status(200)}, {GET, POST, GET, DEVICE},
       refused + "  ⚠ Address book pode ter perdido entradas: releitura falhou (Connection refused)\n" + registered,
       notSaved},
      {"second read answered with an error",
       {bookReply(storedBook), status(500), status(200, R"({"error":"db"})"), status(200)},
       {GET, POST, GET, DEVICE},
       refused + "  ⚠ Address book pode ter perdido entradas: releitura falhou (resposta com erro)\n" + registered,
       notSaved},
      {"second read not a book", {bookReply(storedBook), status(500), bookReply("[]"), status(200)},
       {GET, POST, GET, DEVICE},
       refused + "  ⚠ Address book pode ter perdido entradas: releitura falhou (address book inválido)\n" +
           registered,
       notSaved},
      {"a book without entries has none to lose", {bookReply(""), status(500), status(200)}, {GET, POST, DEVICE},
       refused + registered, notSaved},
      {"write refused and device record refused",
       {bookReply(storedBook), status(201), bookReply(storedBook), status(500)}, {GET, POST, GET, DEVICE},
       "  ⚠ Erro ao salvar no catálogo (status 201)\n  ✓ Address book conferido: nenhuma entrada perdida\n"
       "  ⚠ Erro ao sincronizar grupo/tipo na API.\n",
       apiError},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    out.clear();
    requests.clear();
    replies.assign(r.script.begin(), r.script.end());
    registrationOutcome outcome = run();
    EXPECT_EQ(out, r.lines);
    EXPECT_EQ(calls(), r.calls);
    EXPECT_EQ(outcome.passed, r.outcome.passed);
    EXPECT_EQ(outcome.detail, r.outcome.detail);
    EXPECT_TRUE(replies.empty());
    // The book put back is the first read's "data" text exactly.
    if (r.calls.size() == 5) {
      EXPECT_EQ(readBookText(200, requests[3].body).text, storedBook);
    }
  }
}

}  // namespace
