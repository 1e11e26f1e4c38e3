// The registration step against a scripted catalog: what is sent, what is
// printed and how the report's record ends, above all when the catalog
// refuses the address book, answers 200 to a write it did not keep, or loses
// entries on the way.
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "catalog/address_book.h"
#include "catalog/json_write.h"
#include "catalog/registration.h"
#include "catalog/transport.h"
#include "settings/deployment.h"
#include "support/console_fixture.h"
#include "support/restored_environment.h"
#include "support/swapped.h"

namespace {

struct sent {
  std::string method, path, body;
};

std::deque<httpReply> replies;
std::vector<sent> requests;

// Marks a scripted reply to a read that serves the book last written.
constexpr long servesLastWrite = -1;

httpReply fakeSend(const httpRequest& request) {
  requests.push_back({request.method, request.url.substr(apiBase.size()), request.body});
  if (replies.empty()) return {200, "", ""};
  httpReply reply = replies.front();
  replies.pop_front();
  if (reply.status == servesLastWrite) {
    // A write body {"data":"<book>"} is also the reply to a read of that book.
    for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
      if (r->method == "POST" && r->path == "/api/ab") return {200, r->body, ""};
    }
    ADD_FAILURE() << "no book was written before this read";
  }
  return reply;
}

httpReply status(long code, std::string body = "") { return {code, std::move(body), ""}; }
httpReply noReply() { return {0, "", "Connection refused"}; }
httpReply bookReply(const std::string& book) { return status(200, writeTable({{"data", book}})); }
// The read back of a catalog that kept what was written.
httpReply lastWritten() { return {servesLastWrite, "", ""}; }

const std::string storedBook =
    R"({"tags":[],"peers":[{"id":"111","username":"","hostname":"","alias":"","platform":"",)"
    R"("tags":[""],"hash":""},{"id":"222","username":"ana","hostname":"pc","alias":"Caixa","platform":"Windows",)"
    R"("tags":["Loja"],"hash":"x"}],"tag_colors":"{\"Loja\":1}"})";
const std::string afterDeletion = R"({"tags":[],"peers":[],"tag_colors":"{}"})";
const std::string partlyBack =
    R"({"peers":[{"id":"222","username":"ana","hostname":"pc","alias":"Caixa","platform":"Windows",)"
    R"("tags":["Loja"],"hash":"x"},{"id":"999000999"}]})";
// As a catalog that keeps its own members serves the book with this machine
// added: other members, spacing and order, escapes, no server settings.
const std::string reshapedWithMachine =
    R"({"peers": [{"id": "999000999", "alias": "PDV-01", "tags": [""]}, {"alias": "Caixa", "id": "222"},)"
    R"( {"id": "111"}, {"id": "111"}], "tag_colors": "{}"})";

struct registrationTest : consoleFixture {
  swapped<decltype(httpsSend)> send{httpsSend, fakeSend};
  restoredEnvironment environment{"USER"};

  void SetUp() override {
    consoleFixture::SetUp();
    replies.clear();
    requests.clear();
    setenv("USER", "tecnico", 1);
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
  replies = {bookReply(storedBook), status(200), lastWritten(), status(200)};
  registrationOutcome outcome = run("Lojas");
  EXPECT_TRUE(outcome.passed);
  EXPECT_EQ(outcome.detail, "grupo: Lojas");
  // The write read back holds: nothing is said of the book.
  EXPECT_EQ(out, "  ✓ Registrado no grupo: Lojas\n");
  ASSERT_EQ(calls(), (std::vector<std::string>{GET, POST, GET, DEVICE}));
  std::string book = readBookText(200, requests[1].body).text;
  std::string entry = R"({"id":"999000999","username":"tecnico","hostname":")" + machineHostName() +
                      R"(","alias":"PDV-01","platform":"Linux","tags":[],"hash":"","rd_server":")" +
                      std::string(serverHost) + R"(","rd_relay":")" + std::string(serverHost) + R"(","rd_key":")" +
                      std::string(serverKey) + R"("})";
  std::string expected = storedBook;
  expected.insert(expected.find(R"(],"tag_colors")"), "," + entry);
  EXPECT_EQ(book, expected);
  EXPECT_EQ(requests[3].body,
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
  const std::string notHeld = "  ⚠ Address book não confirmado após gravação\n";
  const std::string nothingLost = "  ✓ Address book conferido: nenhuma entrada perdida\n";
  const std::string putBack = "  ⚠ Address book restaurado como estava\n";
  const row rows[] = {
      {"already there", {bookReply(R"({"peers":[{"id":"999000999"}]})"), status(200)}, {GET, DEVICE},
       "  ✓ Dispositivo já estava no catálogo\n" + registered, done},
      {"read without a reply", {noReply()}, {GET}, "  ⚠ Erro ao ler address book: Connection refused\n", apiError},
      {"read answered with an error", {status(200, R"({"error":"token expirado"})")}, {GET},
       "  ⚠ Erro ao ler address book: resposta com erro\n", apiError},
      {"read without data", {status(200, R"({"updated_at":"2026-01-01"})")}, {GET},
       "  ⚠ Erro ao ler address book: resposta sem data\n", apiError},
      {"device record refused", {bookReply(storedBook), status(200), lastWritten(), status(201)},
       {GET, POST, GET, DEVICE}, "  ⚠ Erro ao sincronizar grupo/tipo na API.\n", apiError},

      // Answered 200: the book read back decides, by ID.
      {"written and read back reshaped", {bookReply(storedBook), status(200), bookReply(reshapedWithMachine),
                                          status(200)},
       {GET, POST, GET, DEVICE}, registered, done},
      {"first entry of an empty book, read back", {bookReply(""), status(200), lastWritten(), status(200)},
       {GET, POST, GET, DEVICE}, registered, done},
      {"200 that stored nothing", {bookReply(storedBook), status(200), bookReply(storedBook), status(200)},
       {GET, POST, GET, DEVICE}, notHeld + nothingLost + registered, notSaved},
      {"200 with an error body that stored nothing",
       {bookReply(storedBook), status(200, R"({"error":"db"})"), bookReply(storedBook), status(200)},
       {GET, POST, GET, DEVICE}, notHeld + nothingLost + registered, notSaved},
      {"200 that emptied the book: put back and read back",
       {bookReply(storedBook), status(200), bookReply(""), status(200), lastWritten(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE}, notHeld + putBack + registered, notSaved},
      {"200 that kept the new entry but lost an old one: put back",
       {bookReply(storedBook), status(200), bookReply(partlyBack), status(200), lastWritten(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE}, notHeld + putBack + registered, notSaved},
      {"200, then the book cannot be read back: nothing written on a guess",
       {bookReply(storedBook), status(200), noReply(), status(200)}, {GET, POST, GET, DEVICE},
       notHeld + "  ⚠ Address book pode ter perdido entradas: releitura falhou (Connection refused)\n" + registered,
       notSaved},
      {"200 to an empty book that stored nothing", {bookReply(""), status(200), bookReply(""), status(200)},
       {GET, POST, GET, DEVICE}, notHeld + registered, notSaved},
      {"200 to an empty book that cannot be read back",
       {bookReply(""), status(200), status(500, "{}"), status(200)}, {GET, POST, GET, DEVICE},
       "  ⚠ Address book não confirmado após gravação: releitura falhou (status 500)\n" + registered, notSaved},
      {"200, put back answered 200 but not kept",
       {bookReply(storedBook), status(200), bookReply(afterDeletion), status(200), bookReply(afterDeletion),
        status(200)},
       {GET, POST, GET, POST, GET, DEVICE},
       notHeld + "  ⚠ Address book pode ter perdido entradas: restauração não confirmada\n" + registered, notSaved},

      // Refused: the book is read again all the same.
      {"write refused, nothing lost", {bookReply(storedBook), status(500), bookReply(storedBook), status(200)},
       {GET, POST, GET, DEVICE}, refused + nothingLost + registered, notSaved},
      {"write refused, entries deleted: put back",
       {bookReply(storedBook), status(500), bookReply(afterDeletion), status(200), lastWritten(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE}, refused + putBack + registered, notSaved},
      {"write refused, some entries back: put back",
       {bookReply(storedBook), status(500), bookReply(partlyBack), status(200), lastWritten(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE}, refused + putBack + registered, notSaved},
      {"write refused, book emptied",
       {bookReply(storedBook), status(500), bookReply(""), status(200), lastWritten(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE}, refused + putBack + registered, notSaved},
      {"write without a reply, entries deleted",
       {bookReply(storedBook), noReply(), bookReply(afterDeletion), status(200), lastWritten(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE},
       "  ⚠ Erro ao salvar no catálogo (status 0)\n" + putBack + registered, notSaved},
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
      {"put back, then the book cannot be read back",
       {bookReply(storedBook), status(500), bookReply(afterDeletion), status(200), noReply(), status(200)},
       {GET, POST, GET, POST, GET, DEVICE},
       refused + "  ⚠ Address book pode ter perdido entradas: releitura falhou (Connection refused)\n" + registered,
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
       "  ⚠ Erro ao salvar no catálogo (status 201)\n" + nothingLost + "  ⚠ Erro ao sincronizar grupo/tipo na API.\n",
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
    // A book put back is the first read's "data" text exactly.
    for (std::size_t i = 2; i < requests.size(); ++i) {
      if (requests[i].method + " " + requests[i].path == POST) {
        EXPECT_EQ(readBookText(200, requests[i].body).text, storedBook);
      }
    }
  }
}

TEST(JudgeReadBack, ByIdAsSets) {
  struct row {
    std::vector<std::string> before, now;
    std::string newId;
    bool lost, missing;
  };
  const row rows[] = {
      {{"1", "2"}, {"2", "1", "9"}, "9", false, false},
      {{"1", "2", "2"}, {"9", "1", "2"}, "9", false, false},
      {{}, {"9"}, "9", false, false},
      {{}, {}, "9", false, true},
      {{"1", "2"}, {"1", "2"}, "9", false, true},
      {{"1", "2"}, {"2", "9"}, "9", true, false},
      {{"1", "2"}, {}, "9", true, true},
      // Letter case counts, and an entry without an ID counts as "".
      {{"ab"}, {"AB", "9"}, "9", true, false},
      {{"", "1"}, {"1", "9"}, "9", true, false},
      {{"", "1"}, {"1", ""}, "", false, false},
      // A put back adds no entry: only the loss counts.
      {{"1", "2"}, {"1", "2", "3"}, "", false, false},
      {{"1", "2"}, {"1"}, "", true, false},
  };
  for (const row& r : rows) {
    readBack judged = judgeReadBack(r.before, r.now, r.newId);
    EXPECT_EQ(judged.entriesLost, r.lost) << ::testing::PrintToString(r.before) << " " << ::testing::PrintToString(r.now);
    EXPECT_EQ(judged.newEntryMissing, r.missing) << ::testing::PrintToString(r.now);
    EXPECT_EQ(judged.held(), !r.lost && !r.missing);
  }
}

}  // namespace
