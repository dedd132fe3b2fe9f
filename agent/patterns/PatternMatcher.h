#pragma once
// The flat table of a deterministic automaton and the matcher that walks it: one
// array access per input byte.
#include <cstdint>

#include "agent/patterns/PatternAutomaton.h"

// Rows of 256 columns: column b (1 to 255) is the state reached on byte b or -1,
// column 0 the tag of the row's state or -1.
struct PatternMatcher {
  int32_t* table;
  int32_t stateCount;
};

// Allocates and fills the table (the caller owns it) and returns the state count,
// also written to `stateCount`. -1 and no table when the automaton is not over bytes,
// the table would pass INT32_MAX cells (8,388,607 states) or memory ran out.
int32_t PatternExport(const PatternAutomaton* automaton, int32_t** table, int32_t* stateCount);
// Takes over the table (allocated with std::malloc, as PatternExport does).
PatternMatcher* PatternMatcherNew(int32_t stateCount, int32_t* table);
// Releases the table and the matcher; null does nothing.
void PatternMatcherFree(PatternMatcher* matcher);
// The tag the bytes reach, or -1. A NUL byte gives -1: column 0 holds the tag, not a
// next state.
int32_t PatternMatch(const PatternMatcher* matcher, const char* bytes, int32_t length);
