#pragma once
// Automata over rules of integer symbols, in the manner of an LR-style parser
// construction: every position inside a rule is a state, a reference to a rule head
// joins that head's entry state by an empty transition. After determinisation (with
// the state sets requested) the engine computes the first symbols of every head and
// a lookahead set for every position of every determinised state.
//
// Symbols below the threshold T are terminals (from 1: 0 is the empty transition);
// a symbol h of T or above names a rule head whose entry state is h - T.
#include <cstdint>

#include "agent/patterns/PatternAutomaton.h"

// One rule: values[0] is the head, values[1..count-1] the body.
using PatternRule = PatternIntList;

struct PatternRules {
  int32_t count;
  PatternRule** rules;
};

// The automaton of the rules, positions numbered from `firstFree` rule after rule.
// Its state count is the first free state after the last rule and its alphabet one
// above the largest symbol, ready for PatternDeterminize. With `withLookahead` it
// also holds the propagation pairs, the generation records and the first sets.
// Null when a head is below the threshold, its entry state is not below `firstFree`,
// a body symbol is below 1 or the threshold is below 1.
PatternAutomaton* PatternRuleAutomaton(const PatternRules* rules, int32_t threshold,
                                       int32_t firstFree, int withLookahead);
// Recomputes the first-set list (one sorted set per head, indexed by head code minus
// the automaton's threshold); rules with an empty body add nothing. 0: out of memory.
int PatternFirstSets(PatternAutomaton* automaton, const PatternRules* rules);

// The lookahead sets of a determinised rule automaton: one per (state d, member of
// d's state set), state after state. `offsets` (may be null) receives the index of
// each state's first set.
//
// Records whose two positions lie in the same state set take effect only where a
// transition leads from a state holding the first to a state holding the second.
PatternList* PatternLookaheads(const PatternAutomaton* automaton, const PatternList* stateSets,
                               PatternIntList** offsets);
void PatternGenerateLookaheads(const PatternAutomaton* automaton, const PatternList* stateSets,
                               PatternList* lookaheads, const PatternIntList* offsets);
// A list of PatternPair (a = source lookahead set, b = target lookahead set).
PatternList* PatternLookaheadLinks(const PatternAutomaton* automaton, const PatternList* stateSets,
                                   const PatternList* lookaheads, const PatternIntList* offsets);
void PatternPropagateLookaheads(const PatternAutomaton* automaton, PatternList* lookaheads,
                                const PatternList* links);

// 1 when the symbol is in set i already; otherwise inserts it and returns 0. A
// missing set i gives 0 and nothing is inserted.
int PatternSetsInsert(PatternList* sets, int32_t i, int32_t symbol);
// Inserts every symbol of set j into set i; 1 when nothing had to be added.
int PatternSetsMerge(PatternList* sets, int32_t i, int32_t j);
