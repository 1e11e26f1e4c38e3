#include "console/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include "console/input.h"
#include "console/io.h"
#include "process/interrupt.h"
#include "process/secure_memory.h"
#include "process/signal_mask.h"
#include "process/text.h"

namespace {

// Echo is switched on the terminal the password is read from, through termios;
// when input is not a terminal there is nothing to hide. The signal handlers
// read the saved settings, so they change with every signal held back.
void echoOff(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  const scopedSignalMask held(SIG_BLOCK, everySignal());
  interruptGuard.savedTerminal = settings;
  interruptGuard.terminalFd = fd;
  catchJobControl();
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(fd, TCSANOW, &settings) == 0) {
    interruptGuard.echoOff = 1;
  } else {
    releaseJobControl();
  }
}

void echoOn() {
  if (!interruptGuard.echoOff) return;
  const scopedSignalMask held(SIG_BLOCK, everySignal());
  tcsetattr(interruptGuard.terminalFd, TCSANOW, &interruptGuard.savedTerminal);
  interruptGuard.echoOff = 0;
  releaseJobControl();
}

}  // namespace

std::string readPassword(std::string_view prompt) {
  // Echo goes off before the prompt shows, so fast typing is never echoed.
  lineReader& reader = stdinReader();
  echoOff(reader.fd);
  writeOut(prompt);
  inputLine typed = readLine(reader);
  echoOn();
  writeOut("\n");
  std::string password = typed.status == lineStatus::line ? trimSpace(typed.text) : std::string();
  wipe(typed.text);
  return password;
}
