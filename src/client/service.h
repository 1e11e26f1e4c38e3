// The client's systemd service, and step 3, which restarts it.
#pragma once

bool isServiceRunning();
// Polls up to 30 times, 2 s apart, printing a progress line.
bool waitForService();

// Step 3: restarts the service and checks it.
void restartService();
