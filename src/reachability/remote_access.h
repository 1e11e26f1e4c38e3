// Whether the support team can open a session on this machine later: what the
// run learned of it, printed as findings and kept as the report's record
// "Acesso remoto".
#pragma once

#include <string>

#include "reachability/id_check.h"

struct sessionFindings {
  bool noGraphicalSession = false;  // no X11 or Wayland session on seat0 to share
  bool waylandSession = false;      // every connection must be approved at the machine
  bool waylandLoginScreen = false;  // gdm3's login screen is on Wayland
  std::string gdmConfigFile;        // where the login screen is set (with waylandLoginScreen)
};

// Looks at the machine's sessions and its login screen; changes nothing.
sessionFindings findSessionProblems();

// One warning line per finding: what the support team will meet and what fixes it.
void warnFindings(const sessionFindings& findings);

// The record's detail: "ID online no servidor" when it passes, else the first
// that applies of "ID não obtido", "servidor inacessível", "ID offline no
// servidor", "sem sessão gráfica", "sessão Wayland", "tela de login Wayland".
std::string remoteAccessDetail(serverVerdict verdict, const sessionFindings& findings);
bool remoteAccessPassed(serverVerdict verdict, const sessionFindings& findings);
