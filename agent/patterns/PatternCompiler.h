#pragma once
// The pattern text syntax and its compiler. A pattern is UTF-8 text:
//   pattern  = sequence { "|" sequence }
//   sequence = factor { factor }            (concatenation, grouped to the left)
//   factor   = atom { "*" | "+" | "?" }
//   atom     = literal | "(" pattern ")" | "[" literal "]"   ("[^...]": outside the set)
// Blanks and tabs separate tokens; a backslash takes the next byte into a literal.
// Every other byte stands for itself: "." is a dot. A literal that equals a macro
// name is replaced by the macro's value, taken as plain bytes.
#include <cstdint>

#include "agent/patterns/PatternAutomaton.h"

struct PatternMacro {
  int32_t nameLength;
  char* name;
  int32_t valueLength;
  char* value;
};

// A list of PatternMacro in insertion order; for a name listed twice the first wins.
using PatternMacros = PatternList;

PatternMacros* PatternMacrosNew();
void PatternMacrosAdd(PatternMacros* macros, int32_t nameLength, const char* name,
                      int32_t valueLength, const char* value);
void PatternMacrosFree(PatternMacros* macros);

// Syntax tree nodes.
enum : int32_t {
  kPatternNodeUnary = 1,
  kPatternNodeBinary = 2,
  kPatternNodeLeaf = 3,
};

struct PatternNode {
  int32_t kind;
  int32_t op;  // the construction's operation code (PatternAutomaton.h)
  PatternNode* left;
  PatternNode* right;
  int32_t length;
  char* text;  // leaves: own copy, NUL-terminated
};

PatternNode* PatternNodeNewLeaf(int32_t op, const char* text, int32_t length);
PatternNode* PatternNodeNewUnary(int32_t op, PatternNode* child);
PatternNode* PatternNodeNewBinary(int32_t op, PatternNode* left, PatternNode* right);
void PatternNodeFree(PatternNode* node);
// The automaton of the subtree, or null.
PatternAutomaton* PatternBuild(const PatternNode* node);

// Why a compilation failed.
enum : int32_t {
  kPatternErrorNone = 0,
  kPatternErrorAtomExpected = 1,    // a literal, "(" or "[" was expected
  kPatternErrorTrailingEscape = 2,  // a backslash is the last byte
  kPatternErrorGroupOpen = 3,       // "(" without ")"
  kPatternErrorSetOpen = 4,         // "[" without "]"
  kPatternErrorRangeByte = 5,       // a byte of 0x80 or above beside a "-" in a set
  kPatternErrorTooComplex = 6,      // past kPatternMaxNesting or kPatternMaxNodes
  kPatternErrorNoMemory = 7,
};

// Groups nest at most this deep, and one pattern has at most this many tree nodes,
// so that no stage runs out of stack or spends unbounded time on hostile input.
inline constexpr int32_t kPatternMaxNesting = 200;
inline constexpr int32_t kPatternMaxNodes = 8192;

// The automaton accepting exactly what the pattern describes, or null when it is not
// well formed; `error` (may be null) receives the cause. `macros` may be null.
PatternAutomaton* PatternCompile(const char* text, int32_t length, const PatternMacros* macros,
                                 int32_t* error = nullptr);
