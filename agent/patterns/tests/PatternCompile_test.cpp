// The pattern syntax: what compiles, what each pattern accepts, and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/patterns/tests/PatternTestSupport.h"

using namespace pattest;

namespace {

struct MacrosFree {
  void operator()(PatternMacros* m) const { PatternMacrosFree(m); }
};
using Macros = std::unique_ptr<PatternMacros, MacrosFree>;

void Add(PatternMacros* m, const std::string& name, const std::string& value) {
  PatternMacrosAdd(m, static_cast<int32_t>(name.size()), name.data(),
                   static_cast<int32_t>(value.size()), value.data());
}

struct Case {
  std::string pattern;
  std::vector<std::string> accepted, refused;
};

void Check(const std::vector<Case>& cases, const PatternMacros* macros = nullptr) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Chain chain(Compile(c.pattern, macros));
    ASSERT_TRUE(chain.ok());
    for (const std::string& s : c.accepted) {
      EXPECT_EQ(0, MatchNfa(chain.nfa.get(), s)) << s;
      EXPECT_EQ(0, Match(chain.minimised.get(), s)) << s;
    }
    for (const std::string& s : c.refused) {
      EXPECT_EQ(-1, MatchNfa(chain.nfa.get(), s)) << s;
      EXPECT_EQ(-1, Match(chain.minimised.get(), s)) << s;
    }
  }
}

}  // namespace

TEST(PatternCompile, ExamplesAcceptWhatTheySay) {
  Check({
      {"[^]*", {"", "a", "C:/X/Y", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {"\x80", "a\xC3"}},
      {"[^/]*", {"", "ABC", "\xC3\xA9t\xC3\xA9"}, {"/", "A/B"}},
      {"[A-Z]:/[^/]*(.SYS|.INI|.BIN|.COM|.BAT|NTLDR|BOOTMGR)",
       {"C:/PAGEFILE.SYS", "D:/BOOT.INI", "C:/NTLDR", "Z:/XBOOTMGR"},
       {"C:/A/B.SYS", "c:/X.SYS", "C:/XSYS", "C:/X.TXT", "CC:/X.SYS"}},
      {"C:/PROGRAM\\ FILES/", {"C:/PROGRAM FILES/"}, {"C:/PROGRAMFILES/"}},
      {"C:/PROGRAM FILES/", {"C:/PROGRAMFILES/"}, {"C:/PROGRAM FILES/"}},
      {"a\\|b\\\\", {"a|b\\"}, {"a", "b"}},
      {"a**", {"", "a", "aaa"}, {"b"}},
      {"ab+?", {"", "ab", "abab"}, {"a"}},  // postfix applies to the whole literal
      {"a|b|c", {"a", "b", "c"}, {"", "ab"}},
      {"x(a|b)*y", {"xy", "xabbay"}, {"xay z"}},
      {"[-a]", {"-", "a"}, {"b"}},
      {"[a-]", {"-", "a"}, {"b"}},
      {"[a-cx]", {"a", "b", "c", "x"}, {"d", "-"}},
      {"[c-a]", {"c"}, {"a", "b"}},  // an empty range adds nothing
      {"[^\xC3\xA9\xC3\xA8]", {"\xC3\xAA", "e"}, {"\xC3\xA9", "\xC3\xA8"}},
      {"[\xC3\xA9\xC3\xA8]", {"\xC3\xA9", "\xC3\xA8"}, {"\xC3\xAA"}},
      // A NUL in a pattern asks for a byte no text holds: it is never skipped over.
      {std::string("a\0b|c", 5), {"c"}, {"ab", "a", std::string("a\0b", 3)}},
      {std::string("a\\\0b|c", 6), {"c"}, {"ab"}},
      {std::string("[\0x]", 4), {"x"}, {"", std::string(1, '\0')}},
  });
}

TEST(PatternCompile, AlternativesGroupToTheLeft) {
  // ((a|b)|c): the outer alternation's first branch is itself an alternation.
  Automaton a = Compile("a|b|c");
  ASSERT_TRUE(a);
  const auto ts = Transitions(a.get());
  auto has = [&](PatternTransition t) { return std::find(ts.begin(), ts.end(), t) != ts.end(); };
  EXPECT_TRUE(has({0, 0, 1}));
  EXPECT_TRUE(has({0, 0, 6}));
  EXPECT_TRUE(has({1, 0, 2}));
  EXPECT_TRUE(has({1, 0, 4}));
}

TEST(PatternCompile, MacroValuesAreLiteralBytes) {
  Macros m(PatternMacrosNew());
  Add(m.get(), "USER_PATH", "C:/USERS/OWNER");
  Add(m.get(), "ODD", "A(B*|C");
  Add(m.get(), "USER_PATH", "C:/OTHER");  // the first of two equal names wins
  Add(m.get(), "LONG", std::string(5000, 'L'));
  Check(
      {{"USER_PATH[^]*", {"C:/USERS/OWNER", "C:/USERS/OWNER/DOC.TXT"}, {"C:/OTHER/X", "USER_PATH"}},
       {"ODD", {"A(B*|C"}, {"AB", "C"}},
       {"ODD+", {"A(B*|CA(B*|C"}, {""}},
       {"[ODD]", {"A", "(", "*", "|"}, {"O", "D"}},
       {"LONG /", {std::string(5000, 'L') + "/"}, {"LONG/"}},
       // Only whole literal tokens are names.
       {"USER_PATHS", {"USER_PATHS"}, {"C:/USERS/OWNERS"}},
       {"USER\\_PATH", {"C:/USERS/OWNER"}, {}}},
      m.get());
}

TEST(PatternCompile, MalformedPatternsGiveNullWithTheirCause) {
  const struct {
    std::string pattern;
    int32_t error;
  } cases[] = {
      {"", kPatternErrorAtomExpected},
      {"  ", kPatternErrorAtomExpected},
      {"*a", kPatternErrorAtomExpected},
      {"a|", kPatternErrorAtomExpected},
      {"()", kPatternErrorAtomExpected},
      {"ab\\", kPatternErrorTrailingEscape},
      {"(a", kPatternErrorGroupOpen},
      {"(a|b", kPatternErrorGroupOpen},
      {"[abc", kPatternErrorSetOpen},
      {"[a(", kPatternErrorSetOpen},
      {"[a-\xC3\xA9]", kPatternErrorRangeByte},
      {"[\xC3\xA9-z]", kPatternErrorRangeByte},
      {"a)", kPatternErrorNone},  // text left over
      {"[]", kPatternErrorNone},  // a set must hold a literal
      {"[", kPatternErrorNone},
  };
  for (const auto& c : cases) {
    int32_t error = -1;
    EXPECT_FALSE(Compile(c.pattern, nullptr, &error)) << c.pattern;
    EXPECT_EQ(c.error, error) << c.pattern;
  }
}

TEST(PatternCompile, HostileInputGivesNullOrAValidAutomaton) {
  int32_t error = 0;
  // Deep nesting stops at the documented depth instead of exhausting the stack.
  EXPECT_FALSE(Compile(std::string(100000, '('), nullptr, &error));
  EXPECT_EQ(kPatternErrorTooComplex, error);
  const int depth = kPatternMaxNesting;
  Chain nested(Compile(std::string(depth, '(') + "a" + std::string(depth, ')')));
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(0, Match(nested.minimised.get(), "a"));
  EXPECT_FALSE(Compile(std::string(depth + 1, '(') + "a" + std::string(depth + 1, ')')));

  // Too many tree nodes: a long chain of postfixes or separate literals.
  EXPECT_FALSE(Compile("a" + std::string(100000, '*'), nullptr, &error));
  EXPECT_EQ(kPatternErrorTooComplex, error);
  std::string words;
  for (int i = 0; i < 100000; ++i) words += "a ";
  EXPECT_FALSE(Compile(words, nullptr, &error));
  EXPECT_EQ(kPatternErrorTooComplex, error);
  // Just under the limit, a left-deep tree of thousands of nodes builds fine.
  std::string many = "x";
  for (int i = 0; i < 2000; ++i) many += " (a)";
  Automaton wide = Compile(many);
  ASSERT_TRUE(wide);
  EXPECT_EQ(0, MatchNfa(wide.get(), "x" + std::string(2000, 'a')));

  // A literal of 1 MB is one token and one path.
  const std::string big(1 << 20, 'Q');
  Automaton literal = Compile(big);
  ASSERT_TRUE(literal);
  EXPECT_EQ((1 << 20) + 1, literal->stateCount);
  EXPECT_EQ(0, MatchNfa(literal.get(), big));
  EXPECT_EQ(-1, MatchNfa(literal.get(), big.substr(1)));

  // Sets whose members pass 4096 bytes, plain or by ranges.
  std::string ranges = "[";
  for (int i = 0; i < 100; ++i) ranges += "!-~";
  Chain ranged(Compile(ranges + "]*"));
  ASSERT_TRUE(ranged.ok());
  EXPECT_EQ(0, Match(ranged.minimised.get(), "Hello~!"));
  std::string accents = "[^";
  for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
  Chain negated(Compile(accents + "]"));
  ASSERT_TRUE(negated.ok());
  EXPECT_EQ(-1, Match(negated.minimised.get(), "\xC3\xA9"));
  EXPECT_EQ(0, Match(negated.minimised.get(), "\xC3\xA8"));

  // Lone continuation bytes and stray leads in literals and sets.
  for (std::string p :
       {"\x80", "[\x80\xBF]", "[^\x80]*", "\xC3", "[\xC3]", "[^\xF8\xFF]", "a\xBF(\x80|\xFE)*"}) {
    Chain c(Compile(p));
    EXPECT_TRUE(c.ok()) << p;
  }
}
