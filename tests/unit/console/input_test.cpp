/*
 * Checks the shared line reader on piped input and the text helpers for trimming, wiping and
 * padding. The fixture feeds the input, and successive reads go through one reader whose buffer
 * carries over, so their order matters. Several tests look at raw memory after a read or a wipe to
 * see that no typed secret stays behind.
 */
#include "console/input.h"

#include "process/secure_memory.h"
#include "process/text.h"
#include "support/console_fixture.h"

namespace {

using inputTest = consoleFixture;

TEST_F(inputTest, SharedReaderHandsOutPipedLinesInOrder) {
  std::string longLine(maxLineBytes, 'x');  // with its line end one byte too long
  answers("first\r\n\nsecond\n" + longLine + "\nafter\nlast without newline");
  lineReader& r = stdinReader();
  // Only the line feed is dropped; a carriage return stays in the text.
  EXPECT_EQ(readLine(r).text, "first\r");
  EXPECT_EQ(readLine(r).text, "");
  EXPECT_EQ(readLine(r).text, "second");
  EXPECT_EQ(readLine(r).status, lineStatus::tooLong);
  // The rest of an over-long line is skipped, so its tail is not mistaken for the next answer.
  EXPECT_EQ(readLine(r).text, "after");
  inputLine last = readLine(r);
  EXPECT_EQ(last.status, lineStatus::line);
  EXPECT_EQ(last.text, "last without newline");
  EXPECT_EQ(readLine(r).status, lineStatus::end);
}

TEST_F(inputTest, LineOfExactlyTheLimitIsAccepted) {
  // The limit includes the line end: maxLineBytes - 1 characters plus the line feed fill it
  // exactly.
  std::string line(maxLineBytes - 1, 'y');
  answers(line + "\n");
  inputLine got = readLine(stdinReader());
  EXPECT_EQ(got.status, lineStatus::line);
  EXPECT_EQ(got.text.size(), maxLineBytes - 1);
}

// The reader's buffer, as far as its storage reaches.
std::string bufferStorage(const lineReader& reader) {
  return std::string(reader.buffer.data(), reader.buffer.capacity());
}

TEST_F(inputTest, ConsumedLinesLeaveNoCopyInTheBuffer) {
  // A password line, one too long (its start read ahead and then dropped, the
  // rest skipped), and short lines after them.
  std::string tooLong(maxLineBytes + 20000, 'L');
  // One marker lies inside the limit and one 10000 bytes past it, covering both the part read
  // ahead and the part skipped.
  tooLong.replace(100, 12, "secret-inner");
  tooLong.replace(maxLineBytes + 10000, 12, "secret-outer");
  answers("secret-typed\n" + tooLong + "\nnext\nlast\n");
  lineReader& r = stdinReader();
  inputLine typed = readLine(r);
  EXPECT_EQ(typed.text, "secret-typed");
  EXPECT_EQ(bufferStorage(r).find("secret-typed"), std::string::npos);
  EXPECT_EQ(readLine(r).status, lineStatus::tooLong);
  EXPECT_EQ(bufferStorage(r).find("secret"), std::string::npos);
  EXPECT_EQ(readLine(r).text, "next");
  EXPECT_EQ(bufferStorage(r).find("secret"), std::string::npos);
}

// Looks for text in the dead stack below the caller (never written here).
[[gnu::noinline]] bool deadStackHolds(const char* text) {
  // volatile makes the compiler really read the array, whose frame overlaps those of calls that
  // have already returned.
  volatile char area[64 * 1024];
  std::string seen(sizeof area, '\0');
  for (std::size_t i = 0; i < sizeof area; ++i) seen[i] = area[i];
  return seen.find(text) != std::string::npos;
}

TEST_F(inputTest, ReadChunkLeavesNoCopyOnTheStack) {
  answers("stack-secret-4f2a\n");
  inputLine line = readLine(stdinReader());
  EXPECT_EQ(line.text, "stack-secret-4f2a");
  wipe(line.text);
  EXPECT_FALSE(deadStackHolds("stack-secret-4f2a"));
}

struct trimCase {
  std::string in;
  std::string want;
};

// Blanks inside the text stay, as do the zero-width space, which is not white space in Unicode,
// and a byte that is not valid UTF-8.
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

TEST(textTest, WipeClearsTheWholeCapacity) {
  // Bytes past the end of a string that was shortened still hold the rest.
  for (std::size_t length : {10, 40, 5000}) {
    std::string secret(length, 'S');
    // Shortening keeps the capacity, so most of the old bytes remain past the new end.
    secret.resize(3);
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(secret.data(), secret.capacity()).find('S'), std::string::npos) << length;
  }
}

TEST(textTest, PaddingCountsCodePoints) {
  // The text has 26 code points but 29 bytes in UTF-8, so four blanks are added, where counting
  // bytes would add one.
  EXPECT_EQ(padRight("Reinicialização do serviço", 30), "Reinicialização do serviço    ");
  EXPECT_EQ(padRight("key", 35), "key" + std::string(32, ' '));
  EXPECT_EQ(padRight(std::string(40, 'a'), 35), std::string(40, 'a'));
}

}  // namespace
