/*
 * Formats what the technician sees and keeps the run's results. Each message is put together in
 * one string and handed to writeOut whole. addResult fills a single list shared by the program, in
 * the order of the calls; printSummary reads that list, so outcomes must be added before it runs.
 */
#include "console/report.h"

#include "console/input.h"
#include "console/io.h"
#include "process/text.h"

namespace {

constexpr std::string_view doubleRule = "══════════════════════════════════════════";
constexpr std::string_view singleRule = "──────────────────────────────────────────";

std::vector<stepResult>& resultList() {
  // Built on the first call, so its use does not depend on the order in which globals are set up.
  static std::vector<stepResult> list;
  return list;
}

void line(std::string_view mark, std::string_view msg) {
  std::string out;
  // Two spaces, a mark of three UTF-8 bytes, a space and the line feed make 7 bytes, within the 8.
  out.reserve(msg.size() + 8);
  out.append("  ").append(mark).append(" ").append(msg).append("\n");
  writeOut(out);
}

}  // namespace

void ok(std::string_view msg) { line("✓", msg); }
void warn(std::string_view msg) { line("⚠", msg); }
void fail(std::string_view msg) { line("❌", msg); }

void header(std::string_view msg) {
  std::string out = "\n";
  out.append(doubleRule).append("\n  ").append(msg).append("\n").append(doubleRule).append("\n");
  writeOut(out);
}

void step(int n, int total, std::string_view msg) {
  std::string out = "\n[" + std::to_string(n) + "/" + std::to_string(total) + "] ";
  out.append(msg).append("...\n");
  writeOut(out);
}

void addResult(std::string name, bool passed, std::string detail) {
  resultList().push_back({std::move(name), passed, std::move(detail)});
}

// This is the live list, not a copy: a later addResult may move its elements.
const std::vector<stepResult>& results() { return resultList(); }

void clearResults() { resultList().clear(); }

void printSummary(std::string_view rdID) {
  std::string out = "\n";
  out.append(doubleRule).append("\n");
  out.append("         RELATÓRIO DE INSTALAÇÃO          \n");
  out.append(doubleRule).append("\n");
  // One failed step is enough to change the closing line; with no results it stays true.
  bool allOk = true;
  for (const stepResult& r : resultList()) {
    std::string_view icon = r.passed ? "✓" : "❌";
    if (!r.passed) allOk = false;
    out.append("  ").append(icon).append(" ");
    if (r.detail.empty()) {
      out.append(r.name);
    } else {
      // Names are padded only when a detail follows, so that the details line up.
      out.append(padRight(r.name, 30)).append(" ").append(r.detail);
    }
    out.append("\n");
  }
  out.append(singleRule).append("\n");
  if (!rdID.empty()) out.append("  ID desta máquina: ").append(rdID).append("\n");
  out.append("\n");
  out.append(allOk ? "  ✓ INSTALAÇÃO CONCLUÍDA COM SUCESSO!\n"
                   : "  ⚠ INSTALAÇÃO COM AVISOS — verifique os itens ❌ acima.\n");
  out.append(doubleRule).append("\n");
  writeOut(out);
}

void console::pause() {
  std::string out = "\n";
  out.append(singleRule).append("\nPressione ENTER para fechar...");
  writeOut(out);
  // The text typed is dropped; a line and the end of input both let the run go on.
  readLine(stdinReader());
}
