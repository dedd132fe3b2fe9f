// How a name reads in a line a person sees: controls and broken bytes
// escaped, every other character, ASCII or not, as it is.
#include "platform/Utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, EscapesControlsAndBrokenBytesOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/path with blanks", "plain/path with blanks"},
      {"Personal Folders\\Inbox", "Personal Folders\\Inbox"},  // a backslash is a name's own
      {"a\nKWMailAgent: LF succeeded", "a\\nKWMailAgent: LF succeeded"},
      {"\x1b[31mred\x1b[0m", "\\033[31mred\\033[0m"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"del\x7f", "del\\177"},
      {"\x01\x1f", "\\001\\037"},
      {"été/日本/😀", "été/日本/😀"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\302\\2332J"},               // U+009B, a C1 control
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"cut\xe6\x97", "cut\\xe6\\x97"},           // a sequence cut short
      {"over\xc0\xaf", "over\\xc0\\xaf"},         // an overlong form
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},  // a surrogate
      {"\xe6\x97"
       "x",
       "\\xe6\\x97x"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::Printable(c.in), c.out) << c.out;
}

}  // namespace
