/*
 * Walks the technician down a tree of groups, one menu per level. The path taken is a stack whose
 * bottom entry, id 0 with an empty name, stands for no group; the top entry decides which children
 * are listed. Choosing a row pushes that group and V pops one. Answering 0, or reaching a group
 * without children, ends the walk with the name on top.
 */
#include <algorithm>
#include <cstdint>

#include "console/input.h"
#include "console/io.h"
#include "console/menu_answer.h"
#include "console/menus.h"
#include "console/report.h"
#include "process/text.h"

namespace {

struct navEntry {
  std::int64_t id = 0;
  std::string name;
};

// The pointers lead into gs, which must stay unchanged while they are in use.
std::vector<const group*> childrenOf(const std::vector<group>& gs, std::int64_t parent) {
  std::vector<const group*> children;
  for (const group& g : gs) {
    if (g.ParentID == parent) children.push_back(&g);
  }
  // Byte order of the UTF-8 names; std::string compares as unsigned char.
  std::stable_sort(children.begin(), children.end(),
                   [](const group* a, const group* b) { return a->Name < b->Name; });
  return children;
}

}  // namespace

std::optional<std::string> selectGroup(const std::vector<group>& gs) {
  std::vector<navEntry> stack{{0, ""}};
  for (;;) {
    const navEntry current = stack.back();
    std::vector<const group*> options = childrenOf(gs, current.id);
    if (options.empty()) return current.name;

    std::string menu = "\n--- Selecione um Grupo ---\n";
    if (!current.name.empty()) menu += "    Selecionado: " + current.name + "\n";
    menu += "  0. Sem grupo / Confirmar seleção atual\n";
    for (std::size_t k = 0; k < options.size(); ++k) {
      menu += "  " + std::to_string(k + 1) + ". " + options[k]->Name + "\n";
    }
    if (stack.size() > 1) menu += "  V. Voltar\n";
    menu += "\nEscolha: ";
    writeOut(menu);

    inputLine answer = readLine(stdinReader());
    if (answer.status == lineStatus::end) return std::nullopt;
    // An overlong line becomes "?", which is not a number, so it is refused like other bad
    // answers.
    std::string choice = answer.status == lineStatus::line ? trimSpace(upperAscii(answer.text)) : std::string("?");
    // At the top level V falls through to the number check and is refused, so the stack never runs
    // empty.
    if (choice == "V" && stack.size() > 1) {
      stack.pop_back();
      continue;
    }
    menuAnswer parsed = parseMenuNumber(choice, options.size());
    if (parsed.kind != answerKind::row) {
      warn("Opção inválida!");
      continue;
    }
    if (parsed.row == 0) return current.name;
    // Rows count from 1: answer 2 picks options[1].
    const group* chosen = options[parsed.row - 1];
    stack.push_back({chosen->ID, chosen->Name});
  }
}
