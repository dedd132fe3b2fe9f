#pragma once
// Byte automata and the constructions every pattern is built from: leaves for a
// literal, for one character out of a set and for one character outside a set (both
// sets read UTF-8), repetition, concatenation and alternation.
//
// Symbol 0 is the empty transition, symbols 1 to 255 are bytes; state 0 is the
// start. An accepting state carries a tag (leaves use 0); -1 means no tag. Every
// construction returns a new automaton, leaves its inputs alone, and gives null when
// an operation code is unknown or memory runs out.
#include <cstdint>

#include "agent/patterns/PatternList.h"

struct PatternAutomaton {
  int32_t stateCount;
  int32_t alphabet;          // 256 for every built automaton, 0 in an empty one
  PatternList* transitions;  // PatternTransition, sorted by (symbol, from, to)
  PatternList* accepts;      // PatternAccept, sorted by state, one per state
  int32_t ruleThreshold;     // rule automata only: symbols from here on name rule heads
  PatternList* firstSets;    // rule automata only: PatternIntList per rule head
  PatternList* generations;  // rule automata only: PatternQuad generation records
  PatternList* links;        // rule automata only: PatternPair propagation pairs
  int32_t* symbolIndex;      // alphabet + 1 positions into the transitions, or null
};

// Operation codes, shared with the syntax tree of the compiler.
enum : int32_t {
  kPatternLiteral = 1,
  kPatternAnyOf = 2,
  kPatternStar = 3,
  kPatternPlus = 4,
  kPatternOptional = 5,
  kPatternAnyBut = 6,
};
enum : int32_t {
  kPatternConcatenate = 1,
  kPatternAlternate = 2,
};

inline constexpr int32_t kPatternByteAlphabet = 256;

PatternAutomaton* PatternAutomatonNew();
// Copies state count, alphabet, transitions and accepts (with their tags); null gives null.
PatternAutomaton* PatternClone(const PatternAutomaton* automaton);
// Back to the state of a new automaton.
void PatternReset(PatternAutomaton* automaton);
void PatternFree(PatternAutomaton* automaton);
void PatternSetTag(PatternAutomaton* automaton, int32_t tag);

// op: kPatternLiteral, kPatternAnyOf or kPatternAnyBut.
PatternAutomaton* PatternLeaf(const char* text, int32_t length, int32_t op);
// op: kPatternStar, kPatternPlus or kPatternOptional.
PatternAutomaton* PatternRepeat(const PatternAutomaton* automaton, int32_t op);
// op: kPatternConcatenate or kPatternAlternate.
PatternAutomaton* PatternCombine(const PatternAutomaton* a, const PatternAutomaton* b, int32_t op);

// A literal holding a NUL byte matches nothing: no text holds one.
PatternAutomaton* PatternLiteral(const char* text, int32_t length);
// One listed character. A multi-byte character cut short by the end of the text is
// dropped, and so is one holding a NUL byte, which no text holds.
PatternAutomaton* PatternAnyOf(const char* text, int32_t length);
// Exactly one well-formed UTF-8 character (never NUL) that is not listed. Listed
// characters sharing leading bytes share their path, so each excludes only itself;
// a character cut short by the end of the text, and a byte that starts no UTF-8
// character, exclude nothing.
PatternAutomaton* PatternAnyBut(const char* text, int32_t length);
PatternAutomaton* PatternStar(const PatternAutomaton* automaton);
PatternAutomaton* PatternPlus(const PatternAutomaton* automaton);
PatternAutomaton* PatternOptional(const PatternAutomaton* automaton);
PatternAutomaton* PatternConcatenate(const PatternAutomaton* a, const PatternAutomaton* b);
PatternAutomaton* PatternAlternate(const PatternAutomaton* a, const PatternAutomaton* b);
