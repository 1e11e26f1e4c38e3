// The client's systemd service, and the install steps that deal with it.
#pragma once

// Limit for systemctl and rustdesk commands; apt is never bounded.
inline constexpr int clientCommandTimeout = 60;

bool isServiceRunning();
// Polls up to 30 times, 2 s apart, printing a progress line.
bool waitForService();

// Step 3: restarts the service and checks it.
void restartService();
