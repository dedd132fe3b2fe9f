// The automaton constructions and the shared sorted containers.
#include <gtest/gtest.h>

#include <string>

#include "agent/patterns/tests/PatternTestSupport.h"

using namespace pattest;

namespace {

// The length goes in separately from the pointer, so the text is taken by its byte count. The
// returned Automaton owns the result of PatternLeaf and may be null, so tests that look inside it
// check it first.
Automaton Leaf(const std::string& text, int32_t op) {
  return Automaton(PatternLeaf(text.data(), static_cast<int32_t>(text.size()), op));
}

// Whether a leaf admits the string, checked on the automaton and on its minimal table.
bool Admits(const std::string& text, int32_t op, const std::string& s) {
  // The direct answer has to be taken before the automaton moves into the chain, because a is
  // given up there. A fresh leaf carries tag 0, so 0 means accepted and -1 refused. The returned
  // value is the direct matcher's answer; a differing table shows up as a failed expectation
  // instead.
  Automaton a = Leaf(text, op);
  const int32_t direct = MatchNfa(a.get(), s);
  Chain chain(std::move(a));
  EXPECT_TRUE(chain.ok());
  EXPECT_EQ(direct, Match(chain.minimised.get(), s)) << s;
  return direct == 0;
}

}  // namespace

// Transitions sort by symbol first, then by source state, then by target: {5, 0, 0} comes before
// {0, 7, 1} because symbol 0 is below 7.
TEST(PatternLists, SortedInsertionsKeepOrderAndDropDuplicates) {
  Automaton holder(PatternAutomatonNew());
  // The triples are source, symbol and target. The second {0, 7, 1} is dropped but still returns
  // 1, unlike PatternSetInsert, where 1 reports that the value was there already.
  for (auto [f, s, t] : {std::tuple{2, 7, 3}, {0, 7, 1}, {5, 0, 0}, {0, 7, 1}, {1, 3, 9}})
    ASSERT_EQ(1, PatternAddTransition(holder->transitions, f, s, t));
  EXPECT_EQ((std::vector<PatternTransition>{{5, 0, 0}, {1, 3, 9}, {0, 7, 1}, {2, 7, 3}}),
            Transitions(holder.get()));
  // Symbol 7 fills positions 2 and 3. The second search looks for source 1 between positions 2 and
  // 4; no such source exists, so it yields the next higher one, source 2 at position 3.
  EXPECT_EQ(2, PatternFirstTransition(holder->transitions, 7));
  EXPECT_EQ(3, PatternFirstTransitionFrom(holder->transitions, 7, 1, 2, 4));
  // The arguments are a symbol and a target; the source is state 0. The first call therefore
  // removes {0, 7, 1} and takes the count from 4 to 3.
  PatternRemoveStartTransition(holder->transitions, 7, 1);
  PatternRemoveStartTransition(holder->transitions, 7, 9);  // absent: no change
  EXPECT_EQ(3, holder->transitions->count);

  PatternIntList* set = PatternIntListNew();
  EXPECT_EQ(0, PatternSetInsert(set, 5));
  EXPECT_EQ(0, PatternSetInsert(set, 1));
  EXPECT_EQ(1, PatternSetInsert(set, 5));
  PatternIntList* other = PatternIntListNew();
  PatternSetInsert(other, 3);
  PatternSetInsert(other, 5);
  // The first merge adds 3 to {1, 5} and returns 0 because the set grew. The second finds nothing
  // new and returns 1. In {1, 3, 5} the value 5 then sits at index 2.
  EXPECT_EQ(0, PatternSetMerge(set, other));
  EXPECT_EQ(1, PatternSetMerge(set, other));
  EXPECT_EQ(2, PatternSetFind(set, 5));
  EXPECT_EQ(-1, PatternSetFind(set, 4));
  // Growth and shrinking by steps keep the values.
  for (int i = 0; i < 200; ++i) PatternIntListAppend(other, i);
  // Appending does not sort, so from here on other is a plain list. It holds 2 + 200 = 202 values
  // in 256 slots, and popping down to 2 values gives memory back until 64 slots remain.
  EXPECT_EQ(256, other->capacity);
  while (other->count > 2) PatternIntListPop(other);
  EXPECT_EQ(64, other->capacity);
  EXPECT_EQ(0, PatternIntListPop(nullptr));
  PatternIntListFree(set);
  PatternIntListFree(other);
}

TEST(PatternConstruct, LiteralOfEmptyTextAcceptsOnlyTheEmptyString) {
  Automaton a = Leaf("", kPatternLiteral);
  ASSERT_TRUE(a);
  // The start state is also the accepting state and has no transitions, so any byte ends the walk.
  EXPECT_EQ(1, a->stateCount);
  EXPECT_EQ(0, MatchNfa(a.get(), ""));
  EXPECT_EQ(-1, MatchNfa(a.get(), "a"));
}

TEST(PatternConstruct, AnyOfGivesMultiByteCharactersTheirOwnPath) {
  Automaton a = Leaf("a\xC3\xA9", kPatternAnyOf);
  ASSERT_TRUE(a);
  // State 0 is the start and state 1 the shared accepting end. "a" goes there directly, while é
  // takes 0xC3 to the extra state 2 and 0xA9 from there to 1. The list is in symbol order, which
  // puts the second byte of é before its first.
  EXPECT_EQ(3, a->stateCount);
  EXPECT_EQ((std::vector<PatternTransition>{{0, 0x61, 1}, {2, 0xA9, 1}, {0, 0xC3, 2}}),
            Transitions(a.get()));
  EXPECT_EQ((std::vector<PatternAccept>{{1, 0}}), Accepts(a.get()));
  // Empty set: matches nothing.
  EXPECT_FALSE(Admits("", kPatternAnyOf, ""));
  EXPECT_FALSE(Admits("", kPatternAnyOf, "a"));
}

TEST(PatternConstruct, CharacterCutShortByTheEndIsDropped) {
  // "a" then the first byte of é, or two of three bytes of €: only "a" counts.
  for (std::string text : {"a\xC3", "a\xE2\x82"}) {
    // The negated checks show that the dropped bytes exclude nothing: with "a\xC3" listed, é is
    // still admitted although it begins with 0xC3, and € is admitted although two of its bytes
    // were listed.
    EXPECT_TRUE(Admits(text, kPatternAnyOf, "a"));
    EXPECT_FALSE(Admits(text, kPatternAnyOf, "\xC3\xA9"));
    EXPECT_FALSE(Admits(text, kPatternAnyBut, "a"));
    EXPECT_TRUE(Admits(text, kPatternAnyBut, "\xC3\xA9"));
    EXPECT_TRUE(Admits(text, kPatternAnyBut, "\xE2\x82\xAC"));
  }
}

TEST(PatternConstruct, AnyButExcludesExactlyTheListedCharacters) {
  struct Case {
    std::string listed;
    std::vector<std::string> admitted, refused;
  };
  // The three accented letters share the lead 0xC3, the three currency signs share 0xE2 0x82, and
  // the two faces share their first three bytes. Within each group only the last byte can decide
  // between exclusion and admission.
  const std::string e_acute = "\xC3\xA9", e_grave = "\xC3\xA8", e_circ = "\xC3\xAA";
  const std::string euro = "\xE2\x82\xAC", lira = "\xE2\x82\xA4", rupee = "\xE2\x82\xA8";
  const std::string smile = "\xF0\x9F\x98\x80", grin = "\xF0\x9F\x98\x81";
  const Case cases[] = {
      {"/", {"a", "\x7F", e_acute, euro, smile}, {"/", std::string(1, '\0'), "", "ab"}},
      {e_acute, {e_grave, e_circ, "\xC4\x80", "a"}, {e_acute}},
      // Characters sharing leading bytes exclude one another, not only themselves.
      {e_acute + e_grave, {e_circ, "a"}, {e_acute, e_grave}},
      {euro + lira, {rupee, "\xE2\x83\xAC"}, {euro, lira}},
      {smile + grin, {"\xF0\x9F\x98\x82", "\xF0\x9F\x99\x80"}, {smile, grin}},
      // Malformed input is never admitted: bytes that start no character, a lead
      // without its continuation, a continuation where a lead should be.
      {"",
       {"a", e_acute},
       {"\x80", "\xC3",
        "\xC3"
        "a",
        "\xF8\x80\x80\x80", "\xE2\x82"}},
      // A listed byte that starts no character excludes nothing and opens no path.
      {"\x80\xFF", {"a", e_acute}, {"\x80\x80", "\x80", "\xFF"}},
  };
  // Every string goes through Admits, so the exclusions are checked on the automaton and on its
  // minimal table alike.
  for (const Case& c : cases) {
    for (const std::string& s : c.admitted) EXPECT_TRUE(Admits(c.listed, kPatternAnyBut, s)) << s;
    for (const std::string& s : c.refused) EXPECT_FALSE(Admits(c.listed, kPatternAnyBut, s)) << s;
  }
}

TEST(PatternConstruct, RepetitionAndAlternationShapes) {
  Automaton ab = Leaf("ab", kPatternLiteral);
  // The same ab serves as operand for all the repetitions and for the concatenation below, which
  // works because the constructions build a new automaton and leave their operands unchanged and
  // owned by the caller.
  Automaton star(PatternRepeat(ab.get(), kPatternStar));
  ASSERT_TRUE(star);
  EXPECT_EQ(3, star->stateCount);
  // Symbol 0 is the empty transition. Star adds no state: it leads the old end 2 back to 0 and
  // makes 0 accepting as well.
  EXPECT_EQ((std::vector<PatternTransition>{{2, 0, 0}, {0, 'a', 1}, {1, 'b', 2}}),
            Transitions(star.get()));
  EXPECT_EQ((std::vector<PatternAccept>{{0, 0}, {2, 0}}), Accepts(star.get()));
  // The three numbers are the expected results for no round, one round and two rounds of "ab".
  // Plus refuses only the first, optional only the last.
  for (auto [op, empty, once, twice] : {std::tuple{kPatternStar, 0, 0, 0},
                                        {kPatternPlus, -1, 0, 0},
                                        {kPatternOptional, 0, 0, -1}}) {
    Automaton r(PatternRepeat(ab.get(), op));
    EXPECT_EQ(empty, MatchNfa(r.get(), ""));
    EXPECT_EQ(once, MatchNfa(r.get(), "ab"));
    EXPECT_EQ(twice, MatchNfa(r.get(), "abab"));
  }

  Automaton e1 = Leaf("", kPatternLiteral), e2 = Leaf("", kPatternLiteral);
  PatternSetTag(e2.get(), 4);
  Automaton alt(PatternCombine(e1.get(), e2.get(), kPatternAlternate));
  ASSERT_TRUE(alt);
  // State 0 is a new start with empty transitions to both operands, whose single states are
  // renumbered to 1 and 2. Each keeps its own tag, so the accepts are {1, 0} and {2, 4}.
  EXPECT_EQ(3, alt->stateCount);
  EXPECT_EQ((std::vector<PatternTransition>{{0, 0, 1}, {0, 0, 2}}), Transitions(alt.get()));
  EXPECT_EQ((std::vector<PatternAccept>{{1, 0}, {2, 4}}), Accepts(alt.get()));

  Automaton cat(PatternCombine(ab.get(), e2.get(), kPatternConcatenate));
  // The states of ab stay 0 to 2 and the one of e2 becomes 3. Only the second operand's accept
  // survives, so matching "ab" reports its tag 4.
  EXPECT_EQ((std::vector<PatternAccept>{{3, 4}}), Accepts(cat.get()));
  EXPECT_EQ(4, MatchNfa(cat.get(), "ab"));

  Automaton clone(PatternClone(alt.get()));
  EXPECT_EQ(Transitions(alt.get()), Transitions(clone.get()));
  EXPECT_EQ(Accepts(alt.get()), Accepts(clone.get()));
  PatternReset(clone.get());
  EXPECT_EQ(0, clone->stateCount);
  EXPECT_EQ(0, clone->transitions->count);

  // Each constructor answers an operation code it does not handle with null, and a null source
  // cannot be cloned.
  EXPECT_EQ(nullptr, PatternLeaf("a", 1, 3));
  EXPECT_EQ(nullptr, PatternRepeat(ab.get(), 1));
  EXPECT_EQ(nullptr, PatternCombine(ab.get(), ab.get(), 3));
  EXPECT_EQ(nullptr, PatternClone(nullptr));
  PatternFree(nullptr);
}

TEST(PatternConstruct, RepeatingAnAutomatonThatReturnsToItsStartAcceptsOnlyWholeRounds) {
  // The inner plus or star loops back into state 0; accepting there as it stands
  // would accept "a", a round cut short.
  for (const char* p : {"(a+ b)?", "(a* b)*", "(a+ b)*", "((ab)* c)?"}) {
    // In "(a+ b)?" the loop of a+ leads back to state 0 after one "a". The empty string must be
    // accepted without making that state accepting, or "a" alone would pass.
    Automaton a = Compile(p);
    ASSERT_TRUE(a) << p;
    EXPECT_EQ(-1, MatchNfa(a.get(), "a")) << p;
    EXPECT_EQ(0, MatchNfa(a.get(), "")) << p;
    // Both test strings hold two whole rounds: "abcabc" is abc twice, and "aabab" is aab followed
    // by ab. A trailing star accepts them, while a trailing question mark allows one round at
    // most.
    const bool repeated = std::string(p).back() == '*';
    EXPECT_EQ(repeated ? 0 : -1,
              MatchNfa(a.get(), std::string(p).find('c') != std::string::npos ? "abcabc" : "aabab"))
        << p;
  }
  // Without a way back into the start state the construction stays as it is.
  Automaton ab = Leaf("ab", kPatternLiteral);
  // Nothing leads back into state 0 of "ab", so state 0 itself can become accepting and the count
  // stays at 3.
  Automaton optional(PatternOptional(ab.get()));
  EXPECT_EQ(3, optional->stateCount);
  EXPECT_EQ((std::vector<PatternAccept>{{0, 0}, {2, 0}}), Accepts(optional.get()));
}
