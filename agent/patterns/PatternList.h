#pragma once
// The records and small growable containers every stage of the pattern engine
// shares. Plain structures and functions: a constructor function, a matching free
// function, null or 0 for failure, no exceptions and no global state. Every list
// operation tolerates a null list.
#include <cstdint>

struct PatternTransition {
  int32_t from;
  int32_t symbol;
  int32_t to;
};

struct PatternAccept {
  int32_t state;
  int32_t tag;
};

// A pair of positions, kept in lists sorted by (a, b).
struct PatternPair {
  int32_t a;
  int32_t b;
};

// A pair that also carries a first-set number (-1 for none) and a symbol (-1 for none).
// The set is named by its index in the owner's first-set list rather than by pointer,
// so that recomputing the first sets leaves no record dangling.
struct PatternQuad {
  int32_t a;
  int32_t b;
  int32_t set;
  int32_t symbol;
};

// Releases one record of a list; lists of plain records use std::free.
using PatternRelease = void (*)(void*);

// Growable array of record pointers; the list owns its records.
struct PatternList {
  int32_t count;
  int32_t capacity;
  void** slots;
  PatternRelease release;
};

// Growable array of int32 values, used unsorted or as a sorted set.
struct PatternIntList {
  int32_t count;
  int32_t capacity;
  int32_t* values;
};

// Lists grow and shrink in steps of this many entries.
inline constexpr int32_t kPatternListStep = 64;

// Pointer lists. `release` frees one record (null: std::free).
PatternList* PatternListNew(PatternRelease release = nullptr);
void PatternListFree(PatternList* list);
// Makes room for `count` records at once (capacity rounded up to the step).
int PatternListReserve(PatternList* list, int32_t count);
// Append and insert return 1, or 0 when memory ran out (the record is then not taken).
// An insertion beyond count is ignored and returns 0.
int PatternListAppend(PatternList* list, void* record);
int PatternListInsertAt(PatternList* list, int32_t position, void* record);
// The caller owns the record returned; null for an empty list or a bad position.
void* PatternListPop(PatternList* list);
void* PatternListRemoveAt(PatternList* list, int32_t position);

// Int lists.
PatternIntList* PatternIntListNew();
void PatternIntListFree(PatternIntList* list);
void PatternIntListRelease(void* list);  // PatternIntListFree as a list release function
PatternIntList* PatternIntListCopy(const PatternIntList* list);
int PatternIntListAppend(PatternIntList* list, int32_t value);
int PatternIntListInsertAt(PatternIntList* list, int32_t position, int32_t value);
int32_t PatternIntListPop(PatternIntList* list);                         // 0 when empty
int32_t PatternIntListRemoveAt(PatternIntList* list, int32_t position);  // 0 when out of range
int PatternIntListContains(const PatternIntList* list, int32_t value);
int PatternIntListEqual(const PatternIntList* a, const PatternIntList* b);

// Sorted sets (ascending, no duplicates).
// 1 when the value was present; otherwise inserts it and returns 0 (-1 when memory ran out).
int PatternSetInsert(PatternIntList* set, int32_t value);
// Inserts every value of `from` into `into`; 1 when nothing had to be added.
int PatternSetMerge(PatternIntList* into, const PatternIntList* from);
int32_t PatternSetFind(const PatternIntList* set, int32_t value);  // position or -1

// Transition lists, sorted by (symbol, from, to) without duplicates.
// 1 when the triple is in the list afterwards, 0 when memory ran out.
int PatternAddTransition(PatternList* list, int32_t from, int32_t symbol, int32_t to);
void PatternRemoveStartTransition(PatternList* list, int32_t symbol, int32_t to);
PatternTransition* PatternRemoveTransitionAt(PatternList* list, int32_t position);
// Position of the first triple not below (symbol, 0, 0); -1 for a null list.
int32_t PatternFirstTransition(const PatternList* list, int32_t symbol);
// Position of the first triple not below (symbol, from, 0) within [lo, hi).
int32_t PatternFirstTransitionFrom(const PatternList* list, int32_t symbol, int32_t from,
                                   int32_t lo, int32_t hi);
// 1 when the key sorts before the record, -1 after, 0 equal (symbol, then from, then to).
int PatternCompareTransition(const PatternTransition* record, int32_t from, int32_t symbol,
                             int32_t to);
int PatternComparePair(const PatternPair* record, int32_t a, int32_t b);

// Accept lists, sorted by state, one entry per state (the first tag stays).
int PatternAddAccept(PatternList* list, int32_t state, int32_t tag);
// Pair and quad lists, sorted by (a, b), inserted unless (a, b) is present.
int PatternAddPair(PatternList* list, int32_t a, int32_t b);
PatternPair* PatternFindPair(const PatternList* list, int32_t a, int32_t b);
int PatternAddQuad(PatternList* list, int32_t a, int32_t b, int32_t set, int32_t symbol);
PatternQuad* PatternFindQuad(const PatternList* list, int32_t a, int32_t b);
