// The installation's helpers: the programs the package's scripts need,
// apt's second attempt, and the link an interrupted installation leaves
// behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "client/install_step.h"
#include "client/runner.h"
#include "client/script_programs.h"
#include "client/stale_link.h"
#include "support/scoped_path.h"
#include "support/scripted_runner.h"

namespace {

commandResult failed(int status) { return {"", "exit status " + std::to_string(status)}; }

struct installStepTest : scriptedRunnerFixture {
  std::filesystem::path dir;
  void SetUp() override {
    scriptedRunnerFixture::SetUp();
    char name[] = "/tmp/zav-install-step-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    scriptedRunnerFixture::TearDown();
  }
};

TEST(scriptProgramsTest, NamesJoinedAsASentence) {
  const std::pair<std::vector<std::string>, std::string> table[] = {
      {{}, ""}, {{"bc"}, "bc"}, {{"python3", "bc"}, "python3 e bc"}, {{"a", "b", "c"}, "a, b e c"}};
  for (const auto& [names, text] : table) EXPECT_EQ(joinNames(names), text);
}

TEST(scriptProgramsTest, HalfConfiguredStatus) {
  const std::pair<std::string, bool> table[] = {
      {"install ok half-configured", true}, {"install ok half-configured\n", true},
      {"install reinstreq half-configured", true}, {"install ok installed", false},
      {"install ok unpacked", false}, {"deinstall ok config-files", false}, {"", false},
      {"half-configured-ish", false}, {"install ok half-installed", false}};
  for (const auto& [status, half] : table) EXPECT_EQ(isHalfConfigured(status), half) << status;
}

TEST_F(installStepTest, MissingProgramsAreThoseNotOnAnAbsolutePathEntry) {
  for (const char* name : {"present", "not-executable"}) {
    std::ofstream(dir / name) << "#!/bin/sh\n";
  }
  chmod((dir / "present").c_str(), 0755);
  std::filesystem::create_directory(dir / "relative");
  std::ofstream(dir / "relative" / "only-relative") << "#!/bin/sh\n";
  chmod((dir / "relative" / "only-relative").c_str(), 0755);
  const std::string_view wanted[] = {"python3", "present", "not-executable", "only-relative", "bc"};
  std::vector<std::string> missing;
  {
    const scopedWorkingDirectory inside(dir);
    const scopedPathVariable path(dir.string() + ":relative");
    missing = missingPrograms(wanted);
  }
  EXPECT_EQ(missing, (std::vector<std::string>{"python3", "not-executable", "only-relative", "bc"}));
}

struct aptRow {
  const char* what;
  bool listsUpdatedBefore;
  std::vector<commandResult> answers;
  bool succeeded;
  std::vector<std::vector<std::string>> calls;
  std::string shown;
};

TEST_F(installStepTest, AptTriesOnceMoreAfterOneUpdate) {
  const std::vector<std::string> install = {"apt", "install", "-y", "/tmp/x.deb"};
  const std::vector<std::string> update = {"apt", "update"};
  const aptRow table[] = {
      {"first attempt", false, {okWith("")}, true, {install}, ""},
      {"after an update", false, {failed(100), okWith(""), okWith("")}, true, {install, update, install},
       "  ⚠ apt install falhou (exit status 100): atualizando as listas de pacotes e tentando de novo\n"},
      {"update fails too", false, {failed(100), failed(100), okWith("")}, true, {install, update, install},
       "  ⚠ apt install falhou (exit status 100): atualizando as listas de pacotes e tentando de novo\n"
       "  ⚠ apt update falhou: exit status 100\n"},
      {"second failure", false, {failed(100), okWith(""), failed(1)}, false, {install, update, install},
       "  ⚠ apt install falhou (exit status 100): atualizando as listas de pacotes e tentando de novo\n"},
      {"lists updated already", true, {failed(100), okWith("")}, true, {install, install},
       "  ⚠ apt install falhou (exit status 100): tentando de novo\n"},
  };
  for (const aptRow& row : table) {
    scripted.assign(row.answers.begin(), row.answers.end());
    calls.clear();
    out.clear();
    bool listsUpdated = row.listsUpdatedBefore;
    commandResult r = aptInstall(install, listsUpdated);
    EXPECT_EQ(r.succeeded(), row.succeeded) << row.what;
    EXPECT_EQ(calls, row.calls) << row.what;
    EXPECT_EQ(out, row.shown) << row.what;
    EXPECT_EQ(listsUpdated, row.listsUpdatedBefore || row.answers.size() > 1) << row.what;
    EXPECT_TRUE(recordedSleeps().empty());
  }
}

struct linkRow {
  const char* what;
  const char* target;  // nullptr: a plain file; "": nothing there
  const char* status;  // dpkg-query's answer; nullptr: not asked
  bool removed;
};

TEST_F(installStepTest, OnlyTheClientsLinkOfAHalfConfiguredPackageGoes) {
  const linkRow table[] = {
      {"half-configured", "/usr/lib/rustdesk/rustdesk", "install ok half-configured", true},
      {"installed", "/usr/lib/rustdesk/rustdesk", "install ok installed", false},
      {"unknown package", "/usr/lib/rustdesk/rustdesk", "", false},
      {"another target", "/opt/rustdesk/rustdesk", nullptr, false},
      {"relative target", "../lib/rustdesk/rustdesk", nullptr, false},
      {"a plain file", nullptr, nullptr, false},
      {"nothing", "", nullptr, false},
  };
  for (const linkRow& row : table) {
    const std::filesystem::path link = dir / "rustdesk";
    std::filesystem::remove(link);
    if (row.target == nullptr) {
      std::ofstream(link) << "a program\n";
    } else if (*row.target != '\0') {
      std::filesystem::create_symlink(row.target, link);
    }
    scripted.clear();
    if (row.status != nullptr) scripted.push_back(okWith(row.status));
    calls.clear();
    out.clear();
    clearStaleClientLink(link.c_str());
    const bool present = std::filesystem::symlink_status(link).type() != std::filesystem::file_type::not_found;
    const bool wasThere = row.target == nullptr || *row.target != '\0';
    EXPECT_EQ(present, wasThere && !row.removed) << row.what;
    EXPECT_EQ(calls.size(), row.status != nullptr ? 1u : 0u) << row.what;
    if (row.status != nullptr) {
      EXPECT_EQ(calls[0], (std::vector<std::string>{"dpkg-query", "--show", "--showformat=${Status}", "rustdesk"}));
    }
    EXPECT_EQ(out, row.removed ? "  → Removido " + link.string() + ", deixado por uma instalação anterior interrompida\n"
                               : "")
        << row.what;
  }
}

}  // namespace
