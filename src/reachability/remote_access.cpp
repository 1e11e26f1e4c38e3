/*
 * Turns what can be learned about the machine's sessions into warnings and into the pass flag and
 * detail text of one record. findSessionProblems gathers the findings once; the other functions
 * only read them, two of them together with the server's verdict.
 */
#include "reachability/remote_access.h"

#include <iterator>

#include "console/report.h"
#include "reachability/login_screen.h"
#include "reachability/seat_session.h"

sessionFindings findSessionProblems() {
  sessionFindings findings;
  const seatSession active = activeSeatSession();
  // An unknown session sets neither flag, so a failing loginctl yields no warning and does not
  // fail the record.
  findings.noGraphicalSession = active == seatSession::none;
  findings.waylandSession = active == seatSession::wayland;
  const loginScreen screen = gdmLoginScreen(gdmConfigFiles, std::size(gdmConfigFiles));
  // Stays false when no settings file was found or it could not be read.
  findings.waylandLoginScreen = screen.onWayland;
  findings.gdmConfigFile = screen.configFile;
  return findings;
}

void warnFindings(const sessionFindings& findings) {
  if (findings.noGraphicalSession) {
    warn("Nenhuma sessão gráfica ativa nesta máquina: o suporte não verá a tela até alguém entrar numa sessão "
         "gráfica (X11) no console; a transferência de arquivos funciona");
  }
  if (findings.waylandSession) {
    warn("A sessão ativa é Wayland: cada acesso remoto terá de ser aprovado por alguém nesta máquina; "
         "uma sessão X11 (Xorg) resolve");
  }
  if (findings.waylandLoginScreen) {
    warn("Depois de reiniciar ou sair da sessão, a tela de login (Wayland) não poderá ser acessada: defina "
         "WaylandEnable=false na seção [daemon] de " + findings.gdmConfigFile + " e reinicie a máquina");
  }
}

// Must agree with remoteAccessDetail, whose last return is reached exactly when this is true. A
// new finding has to be added to both.
bool remoteAccessPassed(serverVerdict verdict, const sessionFindings& findings) {
  return verdict == serverVerdict::online && !findings.noGraphicalSession && !findings.waylandSession &&
         !findings.waylandLoginScreen;
}

std::string remoteAccessDetail(serverVerdict verdict, const sessionFindings& findings) {
  // The order sets the priority: a verdict other than online hides the session findings, though
  // warnFindings still prints them all.
  switch (verdict) {
    case serverVerdict::notAsked: return "ID não obtido";
    case serverVerdict::unreachable: return "servidor inacessível";
    case serverVerdict::offline: return "ID offline no servidor";
    case serverVerdict::online: break;
  }
  if (findings.noGraphicalSession) return "sem sessão gráfica";
  if (findings.waylandSession) return "sessão Wayland";
  if (findings.waylandLoginScreen) return "tela de login Wayland";
  return "ID online no servidor";
}
