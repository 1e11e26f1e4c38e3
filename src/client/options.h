// The client's server settings.
#pragma once

#include <string>
#include <vector>

struct clientOption {
  std::string name;
  std::string value;
};

// The options that point the client at the deployment's server, in order.
std::vector<clientOption> opts();

// Sets one option, up to three attempts; an attempt counts only when the
// command succeeded and the value reads back. True when it was set.
bool rdOption(const std::string& key, const std::string& value);

// Applies every option and records the outcome ("Configuração de servidor").
void configureServer();
