// The check that the server knows the client's ID, with a scripted server,
// a scripted client and a clock that moves only with the pauses.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "process/sleep.h"
#include "reachability/id_check.h"
#include "reachability/online_query.h"
#include "support/scripted_runner.h"
#include "support/swapped.h"

namespace {

// One reply of the scripted server. The time it takes is added to the fake clock, so slow queries
// can be played without waiting.
struct scriptedAnswer {
  onlineAnswer answer;
  int takesMs = 0;  // how long the query took
};

// Shared by the fake functions below, which are plain function pointers and cannot carry state of
// their own. SetUp resets all three, as they outlive a single test.
std::int64_t fakeNow = 0;
std::deque<scriptedAnswer> serverAnswers;
std::vector<std::string> askedIds;

onlineAnswer fakeAsk(const queryAddress& server, std::string_view id, std::int64_t deadlineMs) {
  EXPECT_EQ(server.host, "suporte.example.com");
  EXPECT_EQ(server.port, 21115);
  // Deadlines are absolute times on the fake clock. As that starts at 0, none may lie beyond the
  // limit itself.
  EXPECT_LE(deadlineMs, idCheckLimitMs);
  askedIds.emplace_back(id);
  // With the script used up, the server keeps answering that the ID is offline, so a test of an ID
  // that stays offline needs no script.
  if (serverAnswers.empty()) return {true, false, {}};
  scriptedAnswer next = serverAnswers.front();
  serverAnswers.pop_front();
  fakeNow += next.takesMs;
  return next.answer;
}

std::int64_t fakeClock() { return fakeNow; }
// Records the pause and moves the clock by the same amount, 2 s becoming 2000 ms, so the wait
// reaches its limit without real time passing.
void fakeSleep(int seconds) {
  recordSleep(seconds);
  fakeNow += std::int64_t{seconds} * 1000;
}

// The braces hold answered, online and the problem text. Offline is therefore an answer, unlike
// cannotAsk.
const scriptedAnswer online{{true, true, {}}};
const scriptedAnswer offline{{true, false, {}}};
scriptedAnswer cannotAsk(std::string problem, int takesMs = 0) { return {{false, false, std::move(problem)}, takesMs}; }

const queryAddress server{"suporte.example.com", 21115};
const std::string progress = "  → Aguardando o servidor ver o ID online";
const std::string offlineWarning =
    "  ⚠ O servidor não vê o ID 123456789 online após 30 s: o RustDesk não consegue se registrar nele "
    "(verifique se o firewall libera a porta UDP 21116 até o servidor)\n";

struct idCheckTest : scriptedRunnerFixture {
  // The code under test calls through these three pointers, so for each test clock, query and
  // pause all follow the same fake time.
  swapped<std::int64_t (*)()> clock{clockMs, fakeClock};
  swapped<onlineAnswer (*)(const queryAddress&, std::string_view, std::int64_t)> ask{askOnline, fakeAsk};
  swapped<void (*)(int)> pauses{sleepSeconds, fakeSleep};

  void SetUp() override {
    scriptedRunnerFixture::SetUp();
    fakeNow = 0;
    serverAnswers.clear();
    askedIds.clear();
  }
};

TEST_F(idCheckTest, AnIdOnlineAtOnceGoesOnSilently) {
  serverAnswers = {online};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.id, "123456789");
  EXPECT_EQ(checked.verdict, serverVerdict::online);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(recordedSleeps().empty());
}

TEST_F(idCheckTest, AServerAskedAgainAfterOneFailure) {
  // One failure is retried after a 2 s pause, and nothing is printed about it.
  serverAnswers = {cannotAsk("connect to suporte.example.com port 21115: connection refused"), online};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.verdict, serverVerdict::online);
  EXPECT_EQ(out, "");
  EXPECT_EQ(recordedSleeps(), std::vector<int>{2});
}

TEST_F(idCheckTest, AServerThatCannotBeAskedTwiceIsReportedAndTheIdKept) {
  // Two failures in a row end the check, and the warning carries the problem of the second.
  serverAnswers = {cannotAsk("first"), cannotAsk("could not resolve suporte.example.com: name or service not known")};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.id, "123456789");
  EXPECT_EQ(checked.verdict, serverVerdict::unreachable);
  EXPECT_EQ(out, "  ⚠ Não foi possível consultar o servidor sobre o ID: could not resolve suporte.example.com: "
                 "name or service not known\n");
  EXPECT_EQ(askedIds.size(), 2u);
}

TEST_F(idCheckTest, AnIdThatComesOnlineLateIsWaitedFor) {
  // The first offline answer starts the progress line, and the next two add a dot each. The three
  // pauses lie between the four queries.
  serverAnswers = {offline, offline, offline, online};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.verdict, serverVerdict::online);
  EXPECT_EQ(out, progress + ".. ✓\n");
  EXPECT_EQ(recordedSleeps(), (std::vector<int>{2, 2, 2}));
  // Every poll reads the ID again.
  EXPECT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call, (std::vector<std::string>{"rustdesk", "--get-id"}));
}

TEST_F(idCheckTest, TheIdTheClientTookInsteadIsAskedAboutAndKept) {
  // The first read comes back blank, so the second query still uses 123456789; the second read
  // gives the new ID for the third query.
  serverAnswers = {offline, offline, online};
  // A miss keeps the ID read before; then the client's new one.
  scripted = {okWith("\n"), okWith("1987654321\n")};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.id, "1987654321");
  EXPECT_EQ(checked.verdict, serverVerdict::online);
  EXPECT_EQ(askedIds, (std::vector<std::string>{"123456789", "123456789", "1987654321"}));
  EXPECT_EQ(out, progress + ". ✓\n  → O ID do RustDesk mudou de 123456789 para 1987654321; o catálogo recebe o novo\n");
}

TEST_F(idCheckTest, AnIdNeverOnlineIsGivenUpAfterThirtySeconds) {
  // Queries go out at 0, 2, 4 and so on up to 30 s, which makes 16 queries with 15 pauses between
  // them and a dot for each query after the first.
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.verdict, serverVerdict::offline);
  EXPECT_EQ(recordedSleeps(), std::vector<int>(15, 2));
  EXPECT_LE(fakeNow, idCheckLimitMs);
  std::string expected = progress;
  expected.append(15, '.').append(" ❌\n").append(offlineWarning);
  EXPECT_EQ(out, expected);
}

TEST_F(idCheckTest, SlowQueriesCountAgainstTheThirtySeconds) {
  // The queries start at 0, 11 and 22 s and end at 9, 20 and 31 s. The last began within the
  // limit, so the clock may overrun it a little, but no fourth query follows.
  serverAnswers = {{offline.answer, 9000}, {offline.answer, 9000}, {offline.answer, 9000}};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.verdict, serverVerdict::offline);
  EXPECT_LE(fakeNow, idCheckLimitMs + 2000);
  EXPECT_EQ(out, progress + ".. ❌\n" + offlineWarning);
}

TEST_F(idCheckTest, AServerLostWhileWaitingEndsTheWait) {
  // The offline answer after "a" resets the count of failures. Only "b" and the one after it come
  // in a row, and they end the wait.
  serverAnswers = {offline, cannotAsk("a"), offline, cannotAsk("b"), cannotAsk("answer cut short by x port 1")};
  idCheck checked = confirmIDOnline("123456789", server);
  EXPECT_EQ(checked.verdict, serverVerdict::unreachable);
  EXPECT_EQ(out, progress + "... ❌\n  ⚠ Não foi possível consultar o servidor sobre o ID: answer cut short by x port 1\n");
}

}  // namespace
