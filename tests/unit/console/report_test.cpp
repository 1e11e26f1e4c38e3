/*
 * Compares the console report character by character: single status lines, the closing summary and
 * the final pause. addResult collects records that printSummary later lists above the verdict, and
 * one failed record is enough to turn that verdict from success into a warning.
 */
#include "console/report.h"

#include "support/console_fixture.h"

namespace {

const std::string dbl = "══════════════════════════════════════════";
const std::string sgl = "──────────────────────────────────────────";

using reportTest = consoleFixture;

TEST_F(reportTest, LineFormsAndHeadings) {
  ok("feito");
  warn("cuidado");
  fail("falhou");
  header("Título");
  step(3, 5, "Reiniciando serviço RustDesk");
  EXPECT_EQ(out,
            "  ✓ feito\n  ⚠ cuidado\n  ❌ falhou\n"
            "\n" + dbl + "\n  Título\n" + dbl + "\n"
            "\n[3/5] Reiniciando serviço RustDesk...\n");
}

TEST_F(reportTest, EmptyReportSucceedsWithoutIdLine) {
  printSummary("");
  EXPECT_EQ(out, "\n" + dbl + "\n         RELATÓRIO DE INSTALAÇÃO          \n" + dbl + "\n" + sgl +
                     "\n\n  ✓ INSTALAÇÃO CONCLUÍDA COM SUCESSO!\n" + dbl + "\n");
}

// Names fill 30 columns and one space precedes the detail. "Reinicialização do serviço" has 26
// code points, so five spaces follow; counting UTF-8 bytes would give fewer. A longer name pushes
// its detail to the right, and a record without detail gets no trailing blanks.
TEST_F(reportTest, RecordsPaddedByCodePointsAndOneFailureTurnsVerdict) {
  addResult("Instalação do RustDesk", true, "");
  addResult("Reinicialização do serviço", true, "segunda tentativa");
  addResult("Registro no catálogo", false, "erro na API");
  addResult("Um nome que tem trinta e um chars", true, "x");
  addResult("Senha permanente", true, "");
  printSummary("123456789");
  EXPECT_EQ(out, "\n" + dbl + "\n         RELATÓRIO DE INSTALAÇÃO          \n" + dbl + "\n" +
                     "  ✓ Instalação do RustDesk\n"
                     "  ✓ Reinicialização do serviço     segunda tentativa\n"
                     "  ❌ Registro no catálogo           erro na API\n"
                     "  ✓ Um nome que tem trinta e um chars x\n"
                     "  ✓ Senha permanente\n" +
                     sgl + "\n  ID desta máquina: 123456789\n\n"
                     "  ⚠ INSTALAÇÃO COM AVISOS — verifique os itens ❌ acima.\n" + dbl + "\n");
}

TEST_F(reportTest, PauseReturnsAtEndOfInputAndConsumesOneLine) {
  // The first pause takes the blank line and must leave "next" for the reader that follows.
  answers("\nnext\n");
  console::pause();
  EXPECT_EQ(out, "\n" + sgl + "\nPressione ENTER para fechar...");
  inputLine rest = readLine(stdinReader());
  EXPECT_EQ(rest.text, "next");
  console::pause();  // end of input: returns at once
}

}  // namespace
