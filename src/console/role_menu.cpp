/*
 * Asks for the kind of device until it gets a valid number or the input ends. The menu rows, the
 * accepted range and the returned key all come from one table, so they stay in step.
 */
#include <array>
#include <string_view>

#include "console/input.h"
#include "console/io.h"
#include "console/menu_answer.h"
#include "console/menus.h"
#include "console/report.h"
#include "process/text.h"

namespace {

struct role {
  std::string_view key;
  std::string_view label;
};

// Position sets the menu number, the first entry being 1; 0 is kept for no role.
constexpr std::array<role, 3> roles{{
    {"PDV", "PDV (Ponto de Venda)"},
    {"Concentrador", "Concentrador"},
    {"Servidor", "Servidor"},
}};

}  // namespace

std::optional<std::string> selectRole() {
  for (;;) {
    std::string menu = "\n--- Tipo de equipamento ---\n";
    for (std::size_t k = 0; k < roles.size(); ++k) {
      menu += "  " + std::to_string(k + 1) + ". " + std::string(roles[k].label) + "\n";
    }
    menu += "  0. Sem tipo definido\n\nEscolha: ";
    writeOut(menu);

    inputLine answer = readLine(stdinReader());
    if (answer.status == lineStatus::end) return std::nullopt;
    // An overlong line gives the default answer, which is not a number, so the menu is shown
    // again.
    menuAnswer parsed = answer.status == lineStatus::line ? parseMenuNumber(trimSpace(answer.text), roles.size())
                                                          : menuAnswer{};
    if (parsed.kind != answerKind::row) {
      warn("Opção inválida!");
      continue;
    }
    if (parsed.row == 0) return std::string();
    // Answer 3 gives roles[2], so "Servidor".
    return std::string(roles[parsed.row - 1].key);
  }
}
