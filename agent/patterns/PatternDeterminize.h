#pragma once
// Subset construction: an automaton with empty transitions and several successors
// per symbol becomes its deterministic equivalent; and matching directly on any
// automaton by following sets of states.
#include <cstdint>

#include "agent/patterns/PatternAutomaton.h"

// What one determinisation may spend before it gives up.
struct PatternDeterminizeLimits {
  int32_t maxStates;  // new states
  int64_t maxBytes;   // memory held by the new states' sets and transitions
  // Non-zero: after each new state the thread sleeps as long as that state took, at
  // least 20 ms, so that building a matcher in the background stays gentle on the
  // processor. Tests and benchmarks may turn it off.
  int32_t pause;
};

// The exclusion matcher needs a few thousand states; these bounds leave ample room
// above that while a pattern whose automaton explodes fails in seconds, not in an
// out-of-memory.
inline constexpr PatternDeterminizeLimits kPatternDeterminizeDefaults = {20000, 256ll << 20, 1};

// Builds the symbol index (alphabet + 1 positions); returns the transition count, or
// -1 when memory ran out.
int32_t PatternIndexSymbols(PatternAutomaton* automaton);
// New unsorted set: the set and every state reached from it by empty transitions.
PatternIntList* PatternClosure(PatternAutomaton* automaton, const PatternIntList* set);
// New unsorted set of the states reached from the set by one transition on the symbol.
PatternIntList* PatternMove(PatternAutomaton* automaton, const PatternIntList* set, int32_t symbol);
void PatternSortStates(PatternIntList* set);
// 1 and the tag when the state accepts, else 0. `tag` may be null.
int PatternAcceptTag(const PatternAutomaton* automaton, int32_t state, int32_t* tag);
// Sets `tag` to -1, then to the lowest tag of the set's accepting members; 1 when found.
int PatternLowestTag(const PatternAutomaton* automaton, const PatternIntList* set, int32_t* tag);

// Replaces the automaton by its deterministic equivalent; with `keepTags` a new state
// accepts with the lowest tag of its members, without it nothing accepts. With
// `stateSets` the caller receives the sorted state set of every new state (a list of
// PatternIntList, position = new state). Returns 1, or 0 when the limits (null: the
// defaults) were reached, memory ran out or the automaton is malformed; the automaton
// is then left as it was.
int PatternDeterminize(PatternAutomaton* automaton, int keepTags, PatternList** stateSets,
                       const PatternDeterminizeLimits* limits = nullptr);

// The tag the bytes reach, or -1 (no match, or a NUL byte in the input: symbol 0 is
// the empty transition, never a byte of the text).
int32_t PatternMatchAutomaton(PatternAutomaton* automaton, const char* bytes, int32_t length);
