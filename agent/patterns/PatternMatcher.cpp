/*
 * Flattens a byte automaton into one int32 table and walks that table over the input.
 * PatternExport checks the automaton, allocates the table and fills it from the transition and
 * accept lists. The table then goes to PatternMatcherNew, and PatternMatcherFree releases both.
 * PatternMatch starts in row 0, follows one cell per byte and reads the tag in the row it ends in.
 */
#include "agent/patterns/PatternMatcher.h"

#include <cstdlib>
#include <limits>

int32_t PatternExport(const PatternAutomaton* a, int32_t** table, int32_t* stateCount) {
  if (table) *table = nullptr;
  if (stateCount) *stateCount = -1;
  if (!a || !table || !a->transitions || !a->accepts || a->alphabet != kPatternByteAlphabet ||
      a->stateCount < 0)
    return -1;
  // Every cell must be reachable by an int32 index; beyond that the size is refused
  // before anything is allocated.
  const uint64_t cells = static_cast<uint64_t>(a->stateCount) * kPatternByteAlphabet;
  // 8,388,607 states need 2,147,483,392 cells and pass; one state more needs 2,147,483,648, one
  // above INT32_MAX. The second test matters where size_t has 32 bits and the byte count could
  // wrap.
  if (cells > static_cast<uint64_t>(INT32_MAX) ||
      cells > std::numeric_limits<size_t>::max() / sizeof(int32_t))
    return -1;
  // Zero states still ask for one byte, since malloc(0) may return null and would look like a
  // failure.
  int32_t* cellsOut = static_cast<int32_t*>(std::malloc(cells ? cells * sizeof(int32_t) : 1));
  if (!cellsOut) return -1;
  for (uint64_t i = 0; i < cells; ++i) cellsOut[i] = -1;
  for (int32_t i = 0; i < a->transitions->count; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    // Symbol 0 never labels a transition of a deterministic automaton; its column is the tag's.
    if (t->from < 0 || t->from >= a->stateCount || t->symbol <= 0 ||
        t->symbol >= kPatternByteAlphabet || t->to < 0 || t->to >= a->stateCount)
      continue;
    cellsOut[static_cast<size_t>(t->from) * kPatternByteAlphabet + t->symbol] = t->to;
  }
  for (int32_t i = 0; i < a->accepts->count; ++i) {
    const auto* r = static_cast<const PatternAccept*>(a->accepts->slots[i]);
    if (r->state >= 0 && r->state < a->stateCount)
      cellsOut[static_cast<size_t>(r->state) * kPatternByteAlphabet] = r->tag;
  }
  *table = cellsOut;
  if (stateCount) *stateCount = a->stateCount;
  return a->stateCount;
}

PatternMatcher* PatternMatcherNew(int32_t stateCount, int32_t* table) {
  auto* m = static_cast<PatternMatcher*>(std::malloc(sizeof(PatternMatcher)));
  // The table has not been taken over in this case; the caller must still free it.
  if (!m) return nullptr;
  m->table = table;
  m->stateCount = table && stateCount > 0 ? stateCount : 0;
  return m;
}

void PatternMatcherFree(PatternMatcher* matcher) {
  if (!matcher) return;
  std::free(matcher->table);
  std::free(matcher);
}

int32_t PatternMatch(const PatternMatcher* matcher, const char* bytes, int32_t length) {
  if (!matcher || !matcher->table || length < 0 || (length > 0 && !bytes)) return -1;
  const int32_t* table = matcher->table;
  const uint32_t states = static_cast<uint32_t>(matcher->stateCount);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  uint32_t state = 0;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned b = p[i];
    // A negative state (-1) wraps to a huge unsigned value: one comparison covers both ends.
    if (state >= states || b == 0) return -1;
    state = static_cast<uint32_t>(table[static_cast<size_t>(state) * kPatternByteAlphabet + b]);
  }
  // The move made by the last byte has not been checked yet. Empty input comes straight here and
  // yields the tag of state 0.
  if (state >= states) return -1;
  return table[static_cast<size_t>(state) * kPatternByteAlphabet];
}
