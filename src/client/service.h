// The client's systemd service, and the install steps that deal with it.
#pragma once

#include <span>

// Limit for systemctl and rustdesk commands; apt is never bounded.
inline constexpr int clientCommandTimeout = 60;

bool isServiceRunning();
// Polls up to 30 times, 2 s apart, printing a progress line.
bool waitForService();

struct installOutcome {
  bool succeeded = false;       // the run goes on
  bool packageWritten = false;  // the temporary package file exists
};

// Step 1: writes the package, installs it with apt, waits for the service.
installOutcome installClient(std::span<const unsigned char> package);
// Step 3: restarts the service and checks it.
void restartService();
