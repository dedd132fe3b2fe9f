// The rule automaton of a small grammar, its first sets and lookahead sets, all
// worked out by hand.
//
// Terminals a=1, b=2, c=3; threshold 10; heads S=10 (entry state 0), A=11 (entry 1).
//   S -> A b      positions 2 3 4
//   A -> a        positions 5 6
//   A -> c A      positions 7 8 9
#include "agent/patterns/PatternRules.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent/patterns/tests/PatternTestSupport.h"

using namespace pattest;

namespace {

struct Grammar {
  std::vector<PatternRule*> rules;
  PatternRules list{};

  explicit Grammar(std::vector<std::vector<int32_t>> values) {
    for (const auto& v : values) {
      PatternRule* r = PatternIntListNew();
      for (int32_t x : v) PatternIntListAppend(r, x);
      rules.push_back(r);
    }
    list = {static_cast<int32_t>(rules.size()), rules.data()};
  }
  ~Grammar() {
    for (PatternRule* r : rules) PatternIntListFree(r);
  }
};

std::vector<int32_t> Values(const PatternList* sets, int32_t i) {
  const auto* set = static_cast<const PatternIntList*>(sets->slots[i]);
  return std::vector<int32_t>(set->values, set->values + set->count);
}

}  // namespace

TEST(PatternRules, SmallGrammarGivesItsFirstAndLookaheadSets) {
  Grammar g({{10, 11, 2}, {11, 1}, {11, 3, 11}});
  Automaton a(PatternRuleAutomaton(&g.list, 10, 2, 1));
  ASSERT_TRUE(a);
  EXPECT_EQ(10, a->stateCount);
  EXPECT_EQ(12, a->alphabet);
  EXPECT_EQ(10, a->ruleThreshold);
  EXPECT_EQ((std::vector<PatternTransition>{{0, 0, 2},
                                            {1, 0, 5},
                                            {1, 0, 7},
                                            {2, 0, 1},
                                            {8, 0, 1},
                                            {5, 1, 6},
                                            {3, 2, 4},
                                            {7, 3, 8},
                                            {2, 11, 3},
                                            {8, 11, 9}}),
            Transitions(a.get()));
  EXPECT_EQ((std::vector<PatternAccept>{{4, 1}, {6, 1}, {9, 1}}), Accepts(a.get()));
  // First sets by head code minus threshold: S and A both start with a or c.
  ASSERT_EQ(2, a->firstSets->count);
  EXPECT_EQ((std::vector<int32_t>{1, 3}), Values(a->firstSets, 0));
  EXPECT_EQ((std::vector<int32_t>{1, 3}), Values(a->firstSets, 1));
  // The reference to A before b generates b for A's entry state.
  ASSERT_EQ(1, a->generations->count);
  const PatternQuad* generation = PatternFindQuad(a->generations, 2, 1);
  ASSERT_TRUE(generation);
  EXPECT_EQ(-1, generation->set);
  EXPECT_EQ(2, generation->symbol);
  EXPECT_TRUE(PatternFindPair(a->links, 8, 1));  // A last in "c A": A's lookahead flows back

  PatternList* sets = nullptr;
  ASSERT_EQ(1, PatternDeterminize(a.get(), 1, &sets, &kNoPause));
  List owned(sets);
  // D0 {0,1,2,5,7}  D1 {6}  D2 {1,5,7,8}  D3 {3}  D4 {9}  D5 {4}
  ASSERT_EQ(6, sets->count);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 5, 7}), Values(sets, 0));
  EXPECT_EQ((std::vector<int32_t>{1, 5, 7, 8}), Values(sets, 2));

  PatternIntList* offsets = nullptr;
  List lookaheads(PatternLookaheads(a.get(), sets, &offsets));
  ASSERT_TRUE(lookaheads);
  ASSERT_TRUE(offsets);
  EXPECT_EQ((std::vector<int32_t>{0, 5, 6, 10, 11, 12}),
            std::vector<int32_t>(offsets->values, offsets->values + offsets->count));
  PatternIntListFree(offsets);
  ASSERT_EQ(13, lookaheads->count);
  // b is generated for A's entry in D2 (reached from D0 on c) and flows to every A
  // position reached from there. D0's own members get nothing: a record whose two
  // positions share one state set acts only across a transition.
  for (int32_t i = 0; i < 13; ++i) {
    const bool has_b = i == 5 || (i >= 6 && i <= 9) || i == 11;
    EXPECT_EQ(has_b ? std::vector<int32_t>{2} : std::vector<int32_t>{}, Values(lookaheads.get(), i))
        << "lookahead set " << i;
  }
}

TEST(PatternRules, FirstSetsFollowReferencesAndSkipEmptyBodies) {
  // S -> A x ; A -> B ; B -> y ; C -> (empty) ; A -> C z ; S -> A B
  // Positions from 4: 4 5 6 | 7 8 | 9 10 | 11 | 12 13 14 | 15 16 17
  Grammar g({{20, 21, 1}, {21, 22}, {22, 2}, {23}, {21, 23, 3}, {20, 21, 22}});
  Automaton a(PatternRuleAutomaton(&g.list, 20, 4, 1));
  ASSERT_TRUE(a);
  EXPECT_EQ(18, a->stateCount);
  ASSERT_EQ(4, a->firstSets->count);
  EXPECT_EQ((std::vector<int32_t>{2}), Values(a->firstSets, 0));
  EXPECT_EQ((std::vector<int32_t>{2}), Values(a->firstSets, 1));
  EXPECT_EQ((std::vector<int32_t>{2}), Values(a->firstSets, 2));
  EXPECT_EQ((std::vector<int32_t>{}), Values(a->firstSets, 3));
  // Generation records: a terminal follower, or the first set of a head follower by number.
  const PatternQuad* x = PatternFindQuad(a->generations, 4, 1);
  const PatternQuad* z = PatternFindQuad(a->generations, 12, 3);
  const PatternQuad* b = PatternFindQuad(a->generations, 15, 1);
  ASSERT_TRUE(x && z && b);
  EXPECT_EQ(1, x->symbol);
  EXPECT_EQ(3, z->symbol);
  EXPECT_EQ(2, b->set);
  EXPECT_EQ(-1, b->symbol);
  EXPECT_EQ(3, a->generations->count);
  // Recomputing keeps the sets the records point at by number.
  ASSERT_EQ(1, PatternFirstSets(a.get(), &g.list));
  EXPECT_EQ((std::vector<int32_t>{2}), Values(a->firstSets, 0));
}

TEST(PatternRules, MalformedRuleListsGiveNull) {
  Grammar below({{5, 1}});      // head below the threshold
  Grammar collides({{10, 1}});  // entry state 0 is not below the first free state 0
  Grammar empty_symbol({{10, 0}});
  EXPECT_FALSE(PatternRuleAutomaton(&below.list, 10, 2, 1));
  EXPECT_FALSE(PatternRuleAutomaton(&collides.list, 10, 0, 1));
  EXPECT_FALSE(PatternRuleAutomaton(&empty_symbol.list, 10, 2, 1));
  EXPECT_FALSE(PatternRuleAutomaton(nullptr, 10, 2, 1));
  PatternList* sets = PatternListNew(PatternIntListRelease);
  EXPECT_EQ(0, PatternSetsInsert(sets, 0, 4));  // missing set
  EXPECT_EQ(1, PatternSetsMerge(sets, 0, 1));
  PatternListFree(sets);
}
