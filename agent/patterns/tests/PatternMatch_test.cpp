// Determinisation, minimisation, the flat table and both matchers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/patterns/tests/PatternTestSupport.h"

using namespace pattest;

namespace {

// Patterns compiled, tagged 1, 2, ... in order and combined by alternation.
Automaton Tagged(std::initializer_list<std::string> patterns) {
  Automaton all;
  int32_t tag = 1;
  for (const std::string& p : patterns) {
    Automaton one = Compile(p);
    EXPECT_TRUE(one) << p;
    PatternSetTag(one.get(), tag++);
    if (!all) {
      all = std::move(one);
    } else {
      all.reset(PatternCombine(all.get(), one.get(), kPatternAlternate));
    }
  }
  return all;
}

}  // namespace

TEST(PatternMatch, AllThreeMatchersAgreeOnTagsDeadEndsAndNul) {
  Chain chain(Tagged({"C:/TEMP/[^]*", "[^]*.LOG", "C:/[^/]*"}));
  ASSERT_TRUE(chain.ok());
  const struct {
    std::string path;
    int32_t tag;
  } cases[] = {
      {"C:/TEMP/A.LOG", 1},  // matches 1 and 2: the lowest tag wins
      {"C:/TEMP/", 1},
      {"D:/X.LOG", 2},
      {"C:/X.LOG", 2},  // matches 2 and 3
      {"C:/BOOT", 3},
      {"C:/A/B", -1},
      {"", -1},
      {"C:/TEMP/\xC3\xA9t\xC3\xA9", 1},
      {"C:/TEMP/\xC3", -1},                   // cut-short character: no state accepts mid-character
      {std::string("C:/TEMP/a\0b", 11), -1},  // a NUL is no byte of a path
      {std::string("C:/\0", 4), -1},
      {std::string("\0", 1), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tag, MatchNfa(chain.nfa.get(), c.path)) << c.path;
    EXPECT_EQ(c.tag, Match(chain.determinised.get(), c.path)) << c.path;
    EXPECT_EQ(c.tag, Match(chain.minimised.get(), c.path)) << c.path;
  }
}

TEST(PatternMatch, NulNeverReadsTheTagColumnAsAState) {
  // Row 0 of "[^]*" carries tag 0 in column 0; read as a next state, a NUL would
  // keep the walk in state 0 and accept.
  Chain chain(Compile("[^]*"));
  ASSERT_TRUE(chain.ok());
  EXPECT_EQ(0, Match(chain.minimised.get(), "a"));
  EXPECT_EQ(-1, Match(chain.minimised.get(), std::string("a\0", 2)));
  EXPECT_EQ(-1, MatchNfa(chain.nfa.get(), std::string("a\0", 2)));
}

TEST(PatternMatch, MinimisationKeepsTagsApartAndStartAtZero) {
  // "a" and "b" end in states that differ only by tag.
  Chain chain(Tagged({"xa", "xb"}));
  ASSERT_TRUE(chain.ok());
  EXPECT_EQ(4, chain.minimisedStates);  // start, after x, tag 1, tag 2
  EXPECT_EQ(1, Match(chain.minimised.get(), "xa"));
  EXPECT_EQ(2, Match(chain.minimised.get(), "xb"));

  // Equivalent states merge; the start state's class is moved to 0.
  Chain same(Compile("(a|b)(a|b)*"));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(2, same.minimisedStates);
  EXPECT_EQ(-1, Match(same.minimised.get(), ""));
  EXPECT_EQ(0, Match(same.minimised.get(), "abba"));

  // A start state that accepts keeps number 0 after the exchange of classes.
  Chain loop(Compile("(ab)*"));
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(2, loop.minimisedStates);
  EXPECT_EQ(0, Match(loop.minimised.get(), ""));
  EXPECT_EQ(-1, Match(loop.minimised.get(), "a"));
  EXPECT_EQ(0, Match(loop.minimised.get(), "abab"));
}

TEST(PatternMatch, WithoutTagsNothingAccepts) {
  Chain chain(Compile("[^]*"), 0);
  ASSERT_TRUE(chain.ok());
  for (const char* s : {"", "a", "C:/X"}) {
    EXPECT_EQ(-1, Match(chain.determinised.get(), s));
    EXPECT_EQ(-1, Match(chain.minimised.get(), s));
  }
  EXPECT_TRUE(chain.dfa->accepts->count == 0);
}

TEST(PatternMatch, DeterminiseHandsOverTheStateSets) {
  Automaton a = Compile("a|ab");
  ASSERT_TRUE(a);
  PatternList* sets = nullptr;
  ASSERT_EQ(1, PatternDeterminize(a.get(), 1, &sets, &kNoPause));
  List owned(sets);
  ASSERT_EQ(a->stateCount, sets->count);
  EXPECT_EQ(3, a->stateCount);  // start, after a (accepting), after ab
  for (int32_t d = 0; d < sets->count; ++d) {
    const auto* set = static_cast<const PatternIntList*>(sets->slots[d]);
    for (int32_t i = 1; i < set->count; ++i) EXPECT_LT(set->values[i - 1], set->values[i]);
  }
  // No transition on byte 0 in a deterministic result.
  for (const PatternTransition& t : Transitions(a.get())) EXPECT_NE(0, t.symbol);
}

TEST(PatternMatch, BlowUpEndsInTheBudgetErrorAndLeavesTheAutomaton) {
  std::string text = "(a|b)*a";
  for (int i = 0; i < 20; ++i) text += "(a|b)";
  Automaton a = Compile(text);
  ASSERT_TRUE(a);
  const auto before = Transitions(a.get());
  const int32_t states = a->stateCount;
  for (PatternDeterminizeLimits limits : {PatternDeterminizeLimits{2000, 1ll << 40, 0},
                                          PatternDeterminizeLimits{1 << 30, 1 << 20, 0}}) {
    PatternList* sets = nullptr;
    EXPECT_EQ(0, PatternDeterminize(a.get(), 1, &sets, &limits));
    EXPECT_EQ(nullptr, sets);
    EXPECT_EQ(states, a->stateCount);
    EXPECT_EQ(before, Transitions(a.get()));
  }
  // The untouched automaton still answers.
  EXPECT_EQ(0, MatchNfa(a.get(), "ba" + std::string(20, 'b')));
  EXPECT_EQ(-1, MatchNfa(a.get(), "bb" + std::string(20, 'b')));
  // The default budget is far above what the pattern needs for 2^21 states.
  EXPECT_GE(kPatternDeterminizeDefaults.maxStates, 10000);
  EXPECT_LT(kPatternDeterminizeDefaults.maxStates, 1 << 21);
}

TEST(PatternMatch, PauseThrottlesEveryNewState) {
  // Three new states, at least 20 ms each.
  Automaton a = Compile("ab");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(1, PatternDeterminize(a.get(), 1, nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(60));
  EXPECT_EQ(3, a->stateCount);
}

TEST(PatternMatch, RefusesWhatItCannotHandle) {
  // Minimisation wants a deterministic automaton.
  Automaton nfa = Compile("a|b");
  EXPECT_EQ(0, PatternMinimize(nfa.get()));
  // The table is refused when its size would overflow, or its rows are not bytes.
  Automaton big(PatternAutomatonNew());
  big->alphabet = 256;
  big->stateCount = 10000000;
  int32_t* table = reinterpret_cast<int32_t*>(1);
  int32_t states = 5;
  EXPECT_EQ(-1, PatternExport(big.get(), &table, &states));
  EXPECT_EQ(nullptr, table);
  big->stateCount = 1;
  big->alphabet = 12;
  EXPECT_EQ(-1, PatternExport(big.get(), &table, &states));
  // A matcher without table, and a dropped null matcher.
  Matcher empty(PatternMatcherNew(0, nullptr));
  EXPECT_EQ(-1, Match(empty.get(), ""));
  PatternMatcherFree(nullptr);
}

TEST(PatternMatch, TinyAlphabetKeepsTheTagPartition) {
  // Alphabet 1: no symbol to refine on; states are grouped by tag only.
  Automaton a(PatternAutomatonNew());
  a->alphabet = 1;
  a->stateCount = 4;
  PatternAddAccept(a->accepts, 1, 5);
  PatternAddAccept(a->accepts, 2, 5);
  PatternAddAccept(a->accepts, 3, 7);
  ASSERT_EQ(1, PatternMinimize(a.get()));
  EXPECT_EQ(3, a->stateCount);
  EXPECT_EQ((std::vector<PatternAccept>{{1, 5}, {2, 7}}), Accepts(a.get()));
}
