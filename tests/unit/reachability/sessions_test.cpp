// What the machine offers a remote session: seat0's active session as
// loginctl tells it, gdm3's login screen, and the report's record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "reachability/login_screen.h"
#include "reachability/remote_access.h"
#include "reachability/seat_session.h"
#include "support/scripted_runner.h"

namespace {

using seatSessionTest = scriptedRunnerFixture;

TEST(seatSessionRules, PropertiesAndKinds) {
  // The name must match up to the equals sign, so ActiveSessionX does not pass for ActiveSession.
  // A property present without a value gives an empty string, an absent one nullopt;
  // activeSeatSession relies on that difference.
  EXPECT_EQ(propertyValue("Id=seat0\nActiveSession=2\n", "ActiveSession"), "2");
  EXPECT_EQ(propertyValue("ActiveSession=\n", "ActiveSession"), "");
  EXPECT_EQ(propertyValue("ActiveSessionX=3\n", "ActiveSession"), std::nullopt);
  EXPECT_EQ(propertyValue("", "Type"), std::nullopt);
  // A greeter on X11 counts as an X11 session, but one on Wayland counts as none. Types are
  // compared with their case, so "X11" is not recognised.
  const struct {
    const char* type;
    const char* sessionClass;
    seatSession want;
  } table[] = {
      {"x11", "user", seatSession::x11},       {"x11", "greeter", seatSession::x11},
      {"wayland", "user", seatSession::wayland}, {"wayland", "greeter", seatSession::none},
      {"tty", "user", seatSession::none},      {"unspecified", "user", seatSession::none},
      {"mir", "user", seatSession::none},      {"X11", "user", seatSession::none},
  };
  for (const auto& row : table) {
    EXPECT_EQ(classifySession(row.type, row.sessionClass), row.want) << row.type << " " << row.sessionClass;
  }
}

TEST_F(seatSessionTest, TheActiveSessionOfSeat0IsAskedFor) {
  // The second command takes its session from the first answer, here c2.
  scripted = {okWith("ActiveSession=c2\n"), okWith("Type=wayland\nClass=user\n")};
  EXPECT_EQ(activeSeatSession(), seatSession::wayland);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"loginctl", "show-seat", "seat0", "--property=ActiveSession", "--all"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"loginctl", "show-session", "c2", "--property=Type",
                                                "--property=Class"}));
}

TEST_F(seatSessionTest, WhatLoginctlCannotTellIsNoFinding) {
  // The result none means loginctl did tell and there is no graphical session. The result unknown
  // means it could not tell: the command failed, or a property was absent. An empty ActiveSession
  // is thus a finding, while a missing one is not.
  const struct {
    const char* what;
    std::deque<commandResult> answers;
    seatSession want;
  } table[] = {
      {"no active session", {okWith("ActiveSession=\n")}, seatSession::none},
      {"loginctl missing", {{"", "exec: \"loginctl\": executable file not found in $PATH"}}, seatSession::unknown},
      {"no login manager", {{"", "exit status 1"}}, seatSession::unknown},
      {"an answer without the property", {okWith("Id=seat0\n")}, seatSession::unknown},
      {"the session vanished", {okWith("ActiveSession=3\n"), {"", "exit status 1"}}, seatSession::unknown},
      {"a session without a type", {okWith("ActiveSession=3\n"), okWith("Class=user\n")}, seatSession::unknown},
      {"a text console", {okWith("ActiveSession=3\n"), okWith("Type=tty\nClass=user\n")}, seatSession::none},
  };
  for (const auto& row : table) {
    // Replaces whatever the previous row left, so each row starts with its own answers.
    scripted = row.answers;
    EXPECT_EQ(activeSeatSession(), row.want) << row.what;
  }
}

TEST(loginScreenRules, WaylandIsOffOnlyWhenTheDaemonSectionSaysSo) {
  // The key counts only inside [daemon], and the last setting wins even when the section appears
  // twice. Values "false" and "0" disable Wayland, while "False" does not, and the key is
  // case-sensitive too. Blanks and carriage returns around names and values are ignored, and a
  // commented line sets nothing.
  const struct {
    const char* text;
    bool disabled;
  } table[] = {
      {"[daemon]\nWaylandEnable=false\n", true},
      {"[daemon]\n  WaylandEnable = 0  \n", true},
      {"[daemon]\r\nWaylandEnable=false\r\n", true},
      {"# GDM configuration\n[daemon]\n#WaylandEnable=false\n", false},
      {"[daemon]\nWaylandEnable=true\n", false},
      {"[daemon]\nWaylandEnable=False\n", false},
      {"[security]\nWaylandEnable=false\n", false},
      {"WaylandEnable=false\n[daemon]\n", false},
      {"[daemon]\nWaylandEnable=false\nWaylandEnable=true\n", false},
      {"[daemon]\nWaylandEnable=true\n[security]\n[daemon]\nWaylandEnable=false", true},
      {"[daemon]\nwaylandenable=false\n", false},
      {"", false},
  };
  for (const auto& row : table) EXPECT_EQ(waylandDisabled(row.text), row.disabled) << row.text;
}

TEST(loginScreenRules, TheFirstSettingsFileThatExistsDecides) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array rather
  // than a pointer to a literal.
  char dir[] = "/tmp/zav-gdm-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string debian = std::string(dir) + "/daemon.conf";
  const std::string ubuntu = std::string(dir) + "/custom.conf";
  // The order is the precedence: daemon.conf is looked at before custom.conf. The pointers borrow
  // from the two strings above, which must outlive the calls.
  const char* files[] = {debian.c_str(), ubuntu.c_str()};

  // The four results are collected first and compared after the folder is gone, so a failed
  // expectation leaves no files behind.
  loginScreen none = gdmLoginScreen(files, 2);
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call reads it.
  std::ofstream(ubuntu) << "[daemon]\n";
  loginScreen fromUbuntu = gdmLoginScreen(files, 2);
  std::ofstream(debian) << "[daemon]\nWaylandEnable=false\n";
  loginScreen fromDebian = gdmLoginScreen(files, 2);
  // Root reads any file: what cannot be read here is a folder in its place.
  std::remove(debian.c_str());
  // The folder exists but cannot be read as a file. The search must not go on to custom.conf,
  // which is still there and would report Wayland.
  mkdir(debian.c_str(), 0700);
  loginScreen unreadable = gdmLoginScreen(files, 2);
  rmdir(debian.c_str());
  std::remove(ubuntu.c_str());
  rmdir(dir);

  EXPECT_EQ(none.configFile, "");
  EXPECT_FALSE(none.onWayland);
  EXPECT_EQ(fromUbuntu.configFile, ubuntu);
  EXPECT_TRUE(fromUbuntu.onWayland);
  EXPECT_EQ(fromDebian.configFile, debian);
  EXPECT_FALSE(fromDebian.onWayland);
  EXPECT_EQ(unreadable.configFile, "");
  EXPECT_FALSE(unreadable.onWayland);
}

TEST(remoteAccessRecord, TheFirstReasonNamesIt) {
  const sessionFindings none;
  // The flags stand for no graphical session, a Wayland session and a login screen on Wayland,
  // followed by the settings file behind the last one.
  const sessionFindings all{true, true, true, "/etc/gdm3/daemon.conf"};
  const sessionFindings wayland{false, true, true, "/etc/gdm3/daemon.conf"};
  const sessionFindings loginScreenOnly{false, false, true, "/etc/gdm3/daemon.conf"};
  // Reasons have an order: the server's verdict comes first, then the missing session, then the
  // Wayland session, then the login screen. With all findings set and the server unreachable, the
  // detail is therefore "servidor inacessível". A pass needs both an online verdict and no
  // findings.
  const struct {
    serverVerdict verdict;
    const sessionFindings& findings;
    bool passed;
    const char* detail;
  } table[] = {
      {serverVerdict::online, none, true, "ID online no servidor"},
      {serverVerdict::notAsked, none, false, "ID não obtido"},
      {serverVerdict::unreachable, all, false, "servidor inacessível"},
      {serverVerdict::offline, all, false, "ID offline no servidor"},
      {serverVerdict::online, all, false, "sem sessão gráfica"},
      {serverVerdict::online, wayland, false, "sessão Wayland"},
      {serverVerdict::online, loginScreenOnly, false, "tela de login Wayland"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(remoteAccessPassed(row.verdict, row.findings), row.passed) << row.detail;
    EXPECT_EQ(remoteAccessDetail(row.verdict, row.findings), row.detail);
  }
}

}  // namespace
