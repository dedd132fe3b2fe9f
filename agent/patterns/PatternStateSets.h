#pragma once
// Shared by the subset construction and the matchers: a reusable membership mark
// over states and the closure and move steps on it. Not part of the interface.
#include <cstdint>
#include <vector>

#include "agent/patterns/PatternAutomaton.h"

namespace pattern_detail {

// Constant-time "already in this set" for state numbers below the size given to Begin.
struct StateMarks {
  std::vector<uint32_t> stamp;
  uint32_t current = 0;

  void Begin(int32_t states) {
    if (stamp.size() < static_cast<size_t>(states)) {
      stamp.assign(states, 0);
      current = 0;
    }
    if (++current == 0) {
      stamp.assign(stamp.size(), 0);
      current = 1;
    }
  }
  // True when the state was marked already; marks it otherwise.
  bool Mark(int32_t state) {
    if (stamp[state] == current) return true;
    stamp[state] = current;
    return false;
  }
};

// True when every transition and accept lies within the state count and alphabet,
// so that the steps below may index by state without checks.
bool WellFormed(const PatternAutomaton* automaton);
// Adds to `set` (in place) every state reached by empty transitions. 0: out of memory.
int CloseInPlace(const PatternAutomaton* automaton, StateMarks& marks, PatternIntList* set);
// Appends to the empty `out` the states reached from `set` on the symbol. 0: out of memory.
int MoveInto(const PatternAutomaton* automaton, StateMarks& marks, const PatternIntList* set,
             int32_t symbol, PatternIntList* out);

}  // namespace pattern_detail
