// The client's settings, service, password and ID, with a scripted runner and
// no real pauses.
#include <cerrno>
#include <deque>
#include <optional>

#include "client/access_password.h"
#include "client/client_id.h"
#include "client/options.h"
#include "client/runner.h"
#include "client/service.h"
#include "support/scripted_runner.h"
#include "support/swapped.h"

namespace {

// The output is kept beside the error, so tests can show that good-looking text from a failed
// command is not enough.
commandResult failWith(std::string out) { return {std::move(out), "exit status 1"}; }

using stepsTest = scriptedRunnerFixture;

TEST(passwordTest, AlphabetMappingAndLength) {
  // The alphabet has 62 characters in the order a-z, A-Z, 0-9, and larger bytes wrap round: 62
  // gives 'a' again, and 255 = 4 * 62 + 7 gives 'h', like 7.
  const std::pair<unsigned char, char> table[] = {{0, 'a'}, {7, 'h'}, {8, 'i'}, {25, 'z'}, {26, 'A'},
                                                  {52, '0'}, {61, '9'}, {62, 'a'}, {255, 'h'}};
  for (auto [byte, want] : table) EXPECT_EQ(passwordCharFor(byte), want) << int(byte);
  // Length zero is a success with an empty string, distinct from the empty optional that means
  // failure.
  EXPECT_EQ(generatePassword(0), std::string());
  std::optional<std::string> p = generatePassword(16);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 16u);
  for (char c : *p) EXPECT_NE(passwordAlphabet.find(c), std::string_view::npos);
  EXPECT_NE(generatePassword(16), p);
}

// Hands out the bytes 0, 1, 2... a few at a time, interrupted now and then.
ssize_t stingySource(void* buffer, std::size_t length, unsigned int) {
  // Both counters last across calls, so the bytes go on where the previous short read stopped. For
  // 16 bytes the calls give 0-4, 5-9, EINTR, 10-14 and then 15.
  static int calls = 0;
  static unsigned char next = 0;
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  std::size_t n = length < 5 ? length : 5;
  for (std::size_t i = 0; i < n; ++i) static_cast<unsigned char*>(buffer)[i] = next++;
  return static_cast<ssize_t>(n);
}

// ENOSYS stands for a lasting failure: unlike EINTR it must end the attempt, not be retried.
ssize_t brokenSource(void*, std::size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}

TEST(passwordTest, ShortReadsAndInterruptionsAreRetriedAndFailureGivesNothing) {
  swapped<decltype(randomSource)> source{randomSource, stingySource};
  std::optional<std::string> p = generatePassword(16);
  randomSource = brokenSource;  // put back by the guard too
  std::optional<std::string> none = generatePassword(16);
  // Bytes 0 to 15 map to a to p, so a byte lost, repeated or overwritten between short reads would
  // show up here.
  EXPECT_EQ(p, std::string("abcdefghijklmnop"));
  EXPECT_EQ(none, std::nullopt);
}

// An ID is 1 to 64 ASCII digits and not just "0". Digits of other scripts, signs, inner blanks and
// line breaks are refused, which also keeps the client's error messages from passing as an ID.
TEST(clientIdTest, PlausibleIds) {
  const std::pair<std::string, bool> table[] = {
      {"123456789", true}, {"7", true}, {std::string(64, '1'), true},
      {std::string(65, '1'), false}, {"0", false}, {"", false}, {"1 2", false},
      {"abc-DEF_09", false}, {"12345678a", false}, {"-12", false},
      {"Installation and administrative privileges required!", false},
      {"12\n34", false}, {"١٢٣", false},
  };
  for (const auto& [text, plausible] : table) EXPECT_EQ(isPlausibleID(text), plausible) << text;
}

using optionsTest = stepsTest;

// One attempt: what the setting command gave, and what the read-back gave
// (none when it is not asked for).
struct optionAttempt {
  const char* what;
  commandResult set;
  std::optional<commandResult> readBack;
  bool taken;
};

// Success needs three things in one attempt: the setting command succeeds, the read-back succeeds,
// and its trimmed output equals the value. A read-back that prints V-1 but exits with an error is
// therefore refused.
TEST_F(optionsTest, AnAttemptCountsOnlyWhenTheValueReadsBack) {
  const std::string privileges = "Installation and administrative privileges required!\n";
  const optionAttempt table[] = {
      {"silent and read back", okWith(""), okWith("V-1\n"), true},
      {"read back with blanks", okWith(""), okWith("  V-1 \n"), true},
      {"did not stick", okWith(""), okWith("\n"), false},
      {"another value", okWith(""), okWith("V-2\n"), false},
      {"privileges text", okWith(privileges), okWith(privileges), false},
      {"read-back fails", okWith(""), failWith("V-1\n"), false},
      {"setting fails", failWith(""), std::nullopt, false},
  };
  for (const optionAttempt& row : table) {
    scripted = {row.set};
    if (row.readBack) scripted.push_back(*row.readBack);
    // A row that is not taken goes on to attempts two and three. Each uses one answer, because a
    // failed setting command is not followed by a read-back, so four are more than enough.
    for (int i = 0; i < 4; ++i) scripted.push_back(failWith(""));  // later attempts fail
    calls.clear();
    out.clear();
    EXPECT_EQ(rdOption("key", "V-1"), row.taken) << row.what;
    EXPECT_EQ(calls[0], (std::vector<std::string>{"rustdesk", "--option", "key", "V-1"})) << row.what;
    if (row.readBack) {
      EXPECT_EQ(calls[1], (std::vector<std::string>{"rustdesk", "--option", "key"})) << row.what;
    }
    // The success line must open the output: a retry line ahead of it would mean that the first
    // attempt had not counted.
    EXPECT_EQ(out.rfind("  ✓ key", 0) == 0, row.taken) << row.what;
  }
}

TEST_F(optionsTest, SecondAttemptSucceedsAfterOneRetryLine) {
  // The first pair sets the value but reads back blank, the second pair reads it back. That makes
  // four calls with one pause of 2 between the attempts, and the full comparison of the output
  // shows that the value is not printed.
  scripted = {okWith(""), okWith("\n"), okWith(""), okWith("SECRET-VALUE\n")};
  EXPECT_TRUE(rdOption("key", "SECRET-VALUE"));
  EXPECT_EQ(out, "  → Tentativa 1/3 para key...\n  ✓ key" + std::string(32, ' ') + " configurado\n");
  EXPECT_EQ(recordedSleeps(), std::vector<int>{2});
  EXPECT_EQ(calls.size(), 4u);
}

// Each attempt takes two answers, and the read-back still holds the old value. The warning trims
// the setting command's text at both ends but keeps its inner line break. Only the first two
// attempts print a retry line; the third leads to the warning.
TEST_F(optionsTest, TheWarningShowsTheSettingCommandsWordsNeverTheReadBack) {
  for (int i = 0; i < 3; ++i) {
    scripted.push_back(okWith("  Error:\nline two \n"));
    scripted.push_back(okWith("OLD-SECRET-VALUE\n"));
  }
  EXPECT_FALSE(rdOption("key", "NEW-VALUE"));
  EXPECT_EQ(out, "  → Tentativa 1/3 para key...\n  → Tentativa 2/3 para key...\n"
                 "  ⚠ --option key falhou: Error:\nline two\n");
}

TEST_F(optionsTest, AllFiveFailingCountedWithoutShowingValues) {
  // Five options with three attempts each take 15 answers, since a failed setting command skips
  // the read-back.
  for (int i = 0; i < 15; ++i) scripted.push_back(failWith("  Error:\nline two \n"));
  configureServer();
  std::string want;
  for (const clientOption& o : opts()) {
    want += "  → Tentativa 1/3 para " + o.name + "...\n  → Tentativa 2/3 para " + o.name + "...\n";
    want += "  ⚠ --option " + o.name + " falhou: Error:\nline two\n";
    EXPECT_EQ(out.find(o.value), std::string::npos) << o.name;
  }
  EXPECT_EQ(out, want);
  // Two pauses for each of the five options: none follows an option's last attempt.
  EXPECT_EQ(recordedSleeps().size(), 10u);
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0].name, "Configuração de servidor");
  EXPECT_FALSE(results()[0].passed);
  EXPECT_EQ(results()[0].detail, "5 opção(ões) falharam");
}

TEST_F(optionsTest, OneFailingOptionOfFive) {
  const std::vector<clientOption> options = opts();
  // The first two answers settle the first option. The six blank ones are three rounds of setting
  // and read-back for the second, relay-server, which never sticks. The loop then lets the
  // remaining options succeed, showing that one failure does not stop the others.
  scripted = {okWith(""), okWith(options[0].value + "\n"), okWith(""), okWith(""), okWith(""), okWith(""),
              okWith(""), okWith("")};
  for (std::size_t i = 2; i < options.size(); ++i) {
    scripted.push_back(okWith(""));
    scripted.push_back(okWith(options[i].value + "\n"));
  }
  configureServer();
  EXPECT_EQ(results()[0].detail, "1 opção(ões) falharam");
  // Nothing follows the colon because the setting command succeeded silently; the failure lay in
  // the read-back.
  EXPECT_NE(out.find("  ⚠ --option relay-server falhou: \n"), std::string::npos);
  // Names are padded to 35 columns: this one has 24 characters, so 11 blanks follow.
  EXPECT_NE(out.find("  ✓ custom-rendezvous-server" + std::string(11, ' ') + " configurado\n"), std::string::npos);
  EXPECT_NE(out.find("  ✓ approve-mode"), std::string::npos);
}

using passwordStepTest = stepsTest;

// The answer is trimmed at both ends and must then equal "Done!" exactly, including case. Error
// texts, a repeated "Done!" and silence all count as not set.
TEST(passwordAnswerTest, OnlyDoneMeansSet) {
  const std::pair<std::string, bool> table[] = {
      {"Done!\n", true}, {"  Done! \r\n", true}, {"Done!", true},
      {"Connection refused (os error 111)\n", false}, {"No such file or directory (os error 2)\n", false},
      {"Installation and administrative privileges required!\n", false}, {"", false}, {"done!\n", false},
      {"Done!\nDone!\n", false}, {"Done", false},
  };
  for (const auto& [answer, set] : table) EXPECT_EQ(passwordAccepted(answer), set) << answer;
}

TEST_F(passwordStepTest, ThreeAttemptsAndTheOutcome) {
  struct row {
    const char* what;
    std::deque<commandResult> answers;
    std::string shown;
    std::vector<int> sleeps;
    bool set;
  };
  const row table[] = {
      {"set at the third",
       {okWith("Connection refused (os error 111)\n"), failWith("Done!\n"), okWith("Done!\n")},
       "  ⚠ Tentativa 1/3: Connection refused (os error 111)\n  ⚠ Tentativa 2/3: Done!\n"
       "  ✓ Senha permanente definida\n",
       {3, 3, 2},
       true},
      {"never set",
       {failWith("x"), failWith("x"), failWith("x")},
       "  ⚠ Tentativa 1/3: x\n  ⚠ Tentativa 2/3: x\n  ⚠ Tentativa 3/3: x\n"
       "  ❌ Não foi possível definir a senha após 3 tentativas\n",
       {3, 3, 3, 2},
       false},
  };
  for (const row& r : table) {
    // All rows share one fixture, so output, calls, pauses and results are emptied first;
    // otherwise a row would also see those of the row before.
    out.clear();
    calls.clear();
    recordedSleeps().clear();
    clearResults();
    scripted = r.answers;
    setPermanentPassword("Abc123");
    EXPECT_EQ(out, r.shown) << r.what;
    EXPECT_EQ(recordedSleeps(), r.sleeps) << r.what;
    ASSERT_EQ(results().size(), 1u) << r.what;
    EXPECT_EQ(results()[0].name, "Senha permanente") << r.what;
    EXPECT_EQ(results()[0].passed, r.set) << r.what;
    EXPECT_EQ(calls[0], (std::vector<std::string>{"rustdesk", "--password", "Abc123"})) << r.what;
    // The password goes to the command as an argument but must not appear in what the user sees.
    EXPECT_EQ(out.find("Abc123"), std::string::npos) << r.what;
  }
}

using clientIdStepTest = stepsTest;

TEST_F(clientIdStepTest, MissesThenId) {
  // Five misses, then the ID: each miss adds one dot and one pause of 3. The fourth prints a
  // plausible ID but its command failed, so it is not accepted.
  scripted = {okWith("0\n"), okWith(" \n"), okWith("Installation and administrative privileges required!\n"),
              failWith("123456789"), okWith("\n"), okWith("123456789\n")};
  EXPECT_EQ(getRustDeskID(), "123456789");
  EXPECT_EQ(out, "  → Obtendo ID RustDesk..... ✓\n");
  EXPECT_EQ(recordedSleeps(), (std::vector<int>{3, 3, 3, 3, 3}));
}

TEST_F(clientIdStepTest, NoIdAfterFifteen) {
  for (int i = 0; i < 15; ++i) scripted.push_back(okWith(""));
  EXPECT_EQ(getRustDeskID(), "");
  EXPECT_EQ(out, "  → Obtendo ID RustDesk" + std::string(15, '.') + " ❌\n");
  // The pause follows every miss, the fifteenth included, and an empty string tells the caller
  // that no ID was found.
  EXPECT_EQ(recordedSleeps().size(), 15u);
  EXPECT_EQ(calls.size(), 15u);
}

using serviceTest = stepsTest;

TEST_F(serviceTest, ActiveOnlyAtThirtiethCheck) {
  // 29 misses print 29 dots, and the thirtieth check is still in time.
  for (int i = 0; i < 29; ++i) scripted.push_back(okWith("activating\n"));
  scripted.push_back(failWith("active\n"));  // the exit status is not looked at
  EXPECT_TRUE(waitForService());
  EXPECT_EQ(out, "  → Aguardando serviço RustDesk" + std::string(29, '.') + "\n  ✓ Serviço ativo.\n");
}

// The trimmed answer must equal "active" in lower case; a search for the word inside the text
// would wrongly accept "inactive".
TEST_F(serviceTest, OnlyExactlyActiveCounts) {
  for (const char* answer : {"inactive", "Active", "ACTIVE", "active-ish", "", "failed", "activating"}) {
    scripted = {okWith(answer)};
    EXPECT_FALSE(isServiceRunning()) << answer;
  }
  scripted = {failWith(" active\n")};
  EXPECT_TRUE(isServiceRunning());
}

TEST_F(serviceTest, RestartRecoversInSecondWait) {
  // In order: the restart command, whose output is not shown, a first check that fails and brings
  // the warning, then a wait with one miss (one dot) and a success.
  scripted = {okWith("restart-noise"), okWith("inactive"), okWith("inactive"), okWith("active")};
  restartService();
  EXPECT_EQ(out, "  ⚠ Aguardando serviço...\n  → Aguardando serviço RustDesk.\n  ✓ Serviço ativo.\n");
  EXPECT_EQ(results()[0].detail, "segunda tentativa");
  EXPECT_TRUE(results()[0].passed);
  EXPECT_EQ(recordedSleeps(), (std::vector<int>{3, 2}));
}

TEST_F(serviceTest, RestartNeverActive) {
  scripted.push_back(okWith(""));
  // One answer for the check right after the restart and 30 for the wait, which gives up after 30
  // dots.
  for (int i = 0; i < 31; ++i) scripted.push_back(okWith("inactive"));
  restartService();
  EXPECT_EQ(out, "  ⚠ Aguardando serviço...\n  → Aguardando serviço RustDesk" + std::string(30, '.') +
                     "\n  ❌ Serviço não iniciou.\n  ❌ Serviço não está ativo!\n");
  EXPECT_EQ(results()[0].name, "Reinicialização do serviço");
  EXPECT_EQ(results()[0].detail, "não está active");
}

}  // namespace
