// The client's systemd service: whether it is active, waiting for it, restarting it.
#pragma once

bool isServiceRunning();
// Polls up to 30 times, 2 s apart, printing a progress line.
bool waitForService();

// Restarts the service and checks it, waiting as waitForService does when it
// is not active at once; records the outcome ("Reinicialização do serviço").
void restartService();
