/*
 * Feeds typed answers to the number parser and to the two console menus, then compares the
 * returned value and the exact text printed. A test scripts its whole dialogue with answers()
 * first and checks the transcript in out afterwards. A refused answer shows up as the error line
 * followed by the same menu again. Running out of input gives nullopt, which stays distinct from
 * the empty string that stands for no choice.
 */
#include "console/menus.h"

#include "console/menu_answer.h"
#include "support/console_fixture.h"

namespace {

struct numberCase {
  std::string choice;
  answerKind kind;
  std::uint64_t row;
};

TEST(menuAnswerTest, NumbersAsTheMenusReadThem) {
  // All rows are parsed with 3 as the highest allowed number. A sign and leading zeros are
  // accepted, so "-0" is row 0. A well-formed number beyond the limit is outOfRange rather than
  // notNumber, even forty nines, which no 64-bit integer can hold. Failures leave row at 0. The
  // last case is a full-width digit, which does not count as a digit.
  const numberCase cases[] = {
      {"2", answerKind::row, 2},        {"+2", answerKind::row, 2},   {"0002", answerKind::row, 2},
      {"-0", answerKind::row, 0},       {"+0", answerKind::row, 0},   {"000", answerKind::row, 0},
      {"3", answerKind::row, 3},        {"4", answerKind::outOfRange, 0},
      {"-1", answerKind::outOfRange, 0}, {std::string(40, '9'), answerKind::outOfRange, 0},
      {"0000000000000000000000000000003", answerKind::row, 3},
      {"", answerKind::notNumber, 0},   {"+", answerKind::notNumber, 0}, {"-", answerKind::notNumber, 0},
      {"2.0", answerKind::notNumber, 0}, {"1 2", answerKind::notNumber, 0}, {"+-1", answerKind::notNumber, 0},
      {"V", answerKind::notNumber, 0},  {"１", answerKind::notNumber, 0},
  };
  for (const numberCase& c : cases) {
    menuAnswer got = parseMenuNumber(c.choice, 3);
    EXPECT_EQ(got.kind, c.kind) << c.choice;
    EXPECT_EQ(got.row, c.row) << c.choice;
  }
}

const std::string roleMenu =
    "\n--- Tipo de equipamento ---\n  1. PDV (Ponto de Venda)\n  2. Concentrador\n  3. Servidor\n"
    "  0. Sem tipo definido\n\nEscolha: ";
const std::string invalid = "  ⚠ Opção inválida!\n";

using roleMenuTest = consoleFixture;

TEST_F(roleMenuTest, ReturnsKeysNotLabels) {
  // Blanks around the number are dropped, including the no-break and ideographic spaces of the
  // last case.
  const std::pair<std::string, std::string> cases[] = {
      {"1\n", "PDV"}, {"2\n", "Concentrador"}, {" \t3 \n", "Servidor"}, {"+3\n", "Servidor"},
      {"003\n", "Servidor"}, {"0\n", ""}, {"-0\n", ""}, {"\u00a000\u3000\n", ""},
  };
  for (const auto& [answer, key] : cases) {
    out.clear();
    answers(answer);
    EXPECT_EQ(selectRole(), key) << answer;
    EXPECT_EQ(out, roleMenu);
  }
}

TEST_F(roleMenuTest, InvalidAnswersRepeatTheMenu) {
  // Nine refused answers precede the 2. The 70000 digits must be taken as one line, since
  // splitting them would add a refusal and break the count.
  answers("\n+\n4\n-1\n1.0\n1 2\nPDV\nv\n" + std::string(70000, '1') + "\n2\n");
  EXPECT_EQ(selectRole(), "Concentrador");
  std::string want;
  for (int i = 0; i < 9; ++i) want += roleMenu + invalid;
  EXPECT_EQ(out, want + roleMenu);
}

TEST_F(roleMenuTest, EndOfInputGivesNothing) {
  answers("9\n");
  EXPECT_EQ(selectRole(), std::nullopt);
}

using groupPickerTest = consoleFixture;

// The group menus exactly as the console shows them.
const std::string topMenu =
    "\n--- Selecione um Grupo ---\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. Alpha\n"
    "  2. alpha\n"
    "  3. beta\n"
    "  4. Ágata\n"
    "\nEscolha: ";
const std::string alphaMenu =
    "\n--- Selecione um Grupo ---\n"
    "    Selecionado: Alpha\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. Loja 1\n"
    "  2. Loja 2\n"
    "  V. Voltar\n"
    "\nEscolha: ";
const std::string loja1Menu =
    "\n--- Selecione um Grupo ---\n"
    "    Selecionado: Loja 1\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. Caixa\n"
    "  V. Voltar\n"
    "\nEscolha: ";
const std::string onlyTopMenu =
    "\n--- Selecione um Grupo ---\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. Único\n"
    "\nEscolha: ";
const std::string onlyMenu =
    "\n--- Selecione um Grupo ---\n"
    "    Selecionado: Único\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. Filho\n"
    "  V. Voltar\n"
    "\nEscolha: ";
const std::string rootTopMenu =
    "\n--- Selecione um Grupo ---\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. \n"
    "  2. Raiz\n"
    "\nEscolha: ";
const std::string rootMenu =
    "\n--- Selecione um Grupo ---\n"
    "    Selecionado: Raiz\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. \n"
    "  2. Raiz\n"
    "  V. Voltar\n"
    "\nEscolha: ";
// The chosen group's name is empty, so the Selecionado line is left out, although V shows that
// this is a lower level.
const std::string emptyNameMenu =
    "\n--- Selecione um Grupo ---\n"
    "  0. Sem grupo / Confirmar seleção atual\n"
    "  1. x\n"
    "  V. Voltar\n"
    "\nEscolha: ";

// Entries are id, name and parent id, with parent 0 for the top level. The menus sort by name,
// capitals before small letters and Á last, so row 1 is Alpha, the second entry here. Órfão names
// a parent that is not in the list and appears in no menu.
const std::vector<group> tree{
    {1, "beta", 0}, {2, "Alpha", 0}, {3, "alpha", 0}, {4, "Ágata", 0},
    {10, "Loja 2", 2}, {11, "Loja 1", 2}, {20, "Caixa", 11}, {99, "Órfão", 77},
};

TEST_F(groupPickerTest, WalksDownBackAndConfirms) {
  // Down into Alpha, back up, into Alpha again, down into Loja 1, and 0 confirms the group reached
  // last.
  answers("1\nv\n1\n 1 \n0\n");
  EXPECT_EQ(selectGroup(tree), "Loja 1");
  EXPECT_EQ(out, topMenu + alphaMenu + topMenu + alphaMenu + loja1Menu);
}

TEST_F(groupPickerTest, LeafEndsAtOnceAndZeroAtTopIsNoGroup) {
  answers("4\n");
  EXPECT_EQ(selectGroup(tree), "Ágata");
  answers("0\n");
  EXPECT_EQ(selectGroup(tree), "");
  out.clear();
  EXPECT_EQ(selectGroup({{5, "Sem pai", 7}}), "");  // nobody at the top
  EXPECT_EQ(out, "");
}

TEST_F(groupPickerTest, InvalidAnswersAndBackAtTop) {
  // The first six answers are refused, V among them because there is no level above; then 1 opens
  // Único and 0 confirms it.
  answers("V\nvv\nVoltar\n5\n-1\n\n1\n0\n");
  EXPECT_EQ(selectGroup({{1, "Único", 0}, {2, "Filho", 1}}), "Único");
  std::string want;
  for (int i = 0; i < 6; ++i) want += onlyTopMenu + invalid;
  want += onlyTopMenu + onlyMenu;
  EXPECT_EQ(out, want);
}

TEST_F(groupPickerTest, GroupWithIdZeroAndEmptyNames) {
  // The empty name sorts first, so 2 is Raiz; below it 1 is the unnamed group, whose own menu the
  // 0 then confirms.
  answers("2\n1\n0\n");
  // Group 0 lists the top level again below itself; an empty name confirms as no group.
  EXPECT_EQ(selectGroup({{0, "Raiz", 0}, {5, "", 0}, {6, "x", 5}}), "");
  EXPECT_EQ(out, rootTopMenu + rootMenu + emptyNameMenu);
}

TEST_F(groupPickerTest, EndOfInputGivesNothing) {
  answers("");
  EXPECT_EQ(selectGroup(tree), std::nullopt);
}

}  // namespace
