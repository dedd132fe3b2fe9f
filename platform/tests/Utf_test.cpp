// How a name reads in a line a person sees: controls and broken bytes
// escaped, every other character, ASCII or not, as it is.
#include "platform/Utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, EscapesControlsFormattingCharactersAndBrokenBytesOnly) {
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
      // Formatting characters: a right-to-left override, isolates, marks,
      // invisible ones, a tag; the letters around them stay.
      {"evil\xe2\x80\xaetxt.exe", "evil\\342\\200\\256txt.exe"},                     // U+202E
      {"\xe2\x81\xa6" "a\xe2\x81\xa9", "\\342\\201\\246a\\342\\201\\251"},        // U+2066, U+2069
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\342\\200\\216\\342\\200\\217\\330\\234"},  // U+200E, U+200F, U+061C
      {"a\xe2\x80\x8b" "b\xef\xbb\xbf", "a\\342\\200\\213b\\357\\273\\277"},     // U+200B, U+FEFF
      {"soft\xc2\xadhyphen", "soft\\302\\255hyphen"},                                  // U+00AD
      {"line\xe2\x80\xa8sep", "line\\342\\200\\250sep"},                            // U+2028
      {"tag\xf3\xa0\x80\x81", "tag\\363\\240\\200\\201"},                         // U+E0001
      {"\xe2\x80\x90\xe2\x81\xb0", "\xe2\x80\x90\xe2\x81\xb0"},                       // U+2010, U+2070 are none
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
