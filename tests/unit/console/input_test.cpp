#include "console/input.h"

#include "console/text.h"
#include "support/console_fixture.h"

namespace {

using inputTest = consoleFixture;

TEST_F(inputTest, SharedReaderHandsOutPipedLinesInOrder) {
  std::string longLine(maxLineBytes, 'x');  // with its line end one byte too long
  answers("first\r\n\nsecond\n" + longLine + "\nafter\nlast without newline");
  lineReader& r = stdinReader();
  EXPECT_EQ(readLine(r).text, "first\r");
  EXPECT_EQ(readLine(r).text, "");
  EXPECT_EQ(readLine(r).text, "second");
  EXPECT_EQ(readLine(r).status, lineStatus::tooLong);
  EXPECT_EQ(readLine(r).text, "after");
  inputLine last = readLine(r);
  EXPECT_EQ(last.status, lineStatus::line);
  EXPECT_EQ(last.text, "last without newline");
  EXPECT_EQ(readLine(r).status, lineStatus::end);
}

TEST_F(inputTest, LineOfExactlyTheLimitIsAccepted) {
  std::string line(maxLineBytes - 1, 'y');
  answers(line + "\n");
  inputLine got = readLine(stdinReader());
  EXPECT_EQ(got.status, lineStatus::line);
  EXPECT_EQ(got.text.size(), maxLineBytes - 1);
}

struct trimCase {
  std::string in;
  std::string want;
};

TEST(textTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  const trimCase cases[] = {
      {"  abc\t\r\n", "abc"},
      {"\v\f x y \u0085", "x y"},
      {"\u00a0\u2003\u3000valor\u2028\u2029\u202f\u205f\u1680", "valor"},
      {"\u200bzero-width stays\u200b", "\u200bzero-width stays\u200b"},
      {"ção ", "ção"},
      {"   ", ""},
      {"\xff ", "\xff"},
  };
  for (const trimCase& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(textTest, PaddingCountsCodePoints) {
  EXPECT_EQ(padRight("Reinicialização do serviço", 30), "Reinicialização do serviço    ");
  EXPECT_EQ(padRight("key", 35), "key" + std::string(32, ' '));
  EXPECT_EQ(padRight(std::string(40, 'a'), 35), std::string(40, 'a'));
}

}  // namespace
