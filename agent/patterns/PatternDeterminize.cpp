/*
 * Turns an automaton with empty transitions and several successors per symbol into one that has at
 * most one successor per state and symbol, and matches byte strings by following sets of states
 * without converting. Both paths start from state 0, close the set over symbol 0, then repeat a
 * move on one symbol and a closure. They lean on the transition list being sorted by symbol, then
 * source, then target, and on the symbol index that marks where each symbol's run begins. The
 * index must describe the current transitions, so it is rebuilt before either path runs and
 * dropped when the transitions are replaced.
 */
#include "agent/patterns/PatternDeterminize.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/patterns/PatternStateSets.h"

namespace pattern_detail {

// Checks that every state number and symbol lies in range, because the walks below use them as
// positions without checking again. It does not check that the lists are sorted. An alphabet of 0
// still admits symbol 0, so an automaton with nothing but empty transitions passes.
bool WellFormed(const PatternAutomaton* a) {
  if (!a || !a->transitions || !a->accepts || a->stateCount < 0 || a->alphabet < 0) return false;
  for (int32_t i = 0; i < a->transitions->count; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    if (t->from < 0 || t->from >= a->stateCount || t->to < 0 || t->to >= a->stateCount ||
        t->symbol < 0 || t->symbol >= (a->alphabet > 0 ? a->alphabet : 1))
      return false;
  }
  for (int32_t i = 0; i < a->accepts->count; ++i) {
    int32_t s = static_cast<const PatternAccept*>(a->accepts->slots[i])->state;
    if (s < 0 || s >= a->stateCount) return false;
  }
  return true;
}

namespace {
// Visits every transition (state, symbol, t) through the symbol index.
template <typename Visit>
void ForEachSuccessor(const PatternAutomaton* a, int32_t state, int32_t symbol, Visit visit) {
  // The index confines the binary search to the run of one symbol. With (from, to) pairs (1,2),
  // (1,4), (3,0) in that run, state 1 visits 2 and 4 and stops at the third record, since equal
  // sources are adjacent.
  const int32_t lo = a->symbolIndex[symbol], hi = a->symbolIndex[symbol + 1];
  for (int32_t i = PatternFirstTransitionFrom(a->transitions, symbol, state, lo, hi); i < hi; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    if (t->from != state) break;
    visit(t->to);
  }
}
}  // namespace

// Extends the set by everything reachable over symbol 0, using the set itself as the work queue.
// Returns 0 when an append fails, and the set is then only partly closed.
int CloseInPlace(const PatternAutomaton* a, StateMarks& marks, PatternIntList* set) {
  marks.Begin(a->stateCount);
  // The original members are marked first, so a transition back to one of them adds no duplicate
  // and a cycle of empty transitions comes to an end.
  for (int32_t i = 0; i < set->count; ++i) marks.Mark(set->values[i]);
  int ok = 1;
  // Members appended during the walk are walked too.
  for (int32_t i = 0; i < set->count && ok; ++i) {
    ForEachSuccessor(a, set->values[i], 0, [&](int32_t to) {
      if (!marks.Mark(to) && !PatternIntListAppend(set, to)) ok = 0;
    });
  }
  return ok;
}

// Appends the successors to `out`, each once however many members lead to it. `out` must be empty
// on entry, as what it already holds is not marked, and it comes back neither closed nor sorted.
int MoveInto(const PatternAutomaton* a, StateMarks& marks, const PatternIntList* set,
             int32_t symbol, PatternIntList* out) {
  marks.Begin(a->stateCount);
  int ok = 1;
  for (int32_t i = 0; i < set->count && ok; ++i) {
    ForEachSuccessor(a, set->values[i], symbol, [&](int32_t to) {
      if (!marks.Mark(to) && !PatternIntListAppend(out, to)) ok = 0;
    });
  }
  return ok;
}

}  // namespace pattern_detail

using pattern_detail::StateMarks;

// Run s occupies positions index[s] up to, but not including, index[s + 1], so a symbol without
// transitions has two equal neighbours. The extra last entry closes the run of the highest symbol.
// Even an alphabet of 0 gets two entries, which lets closures read the run of symbol 0.
int32_t PatternIndexSymbols(PatternAutomaton* a) {
  if (!a || !a->transitions) return -1;
  const int32_t alphabet = a->alphabet > 0 ? a->alphabet : 1;
  std::free(a->symbolIndex);
  a->symbolIndex = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (alphabet + 1)));
  if (!a->symbolIndex) return -1;
  a->symbolIndex[0] = 0;
  for (int32_t s = 1; s < alphabet; ++s)
    a->symbolIndex[s] = PatternFirstTransition(a->transitions, s);
  a->symbolIndex[alphabet] = a->transitions->count;
  return a->transitions->count;
}

namespace {
// Public closure and move take sets from anywhere: members outside the automaton
// are kept but not followed.
PatternIntList* InRange(const PatternAutomaton* a, const PatternIntList* set) {
  // Only members from 0 to stateCount - 1 are copied, so the walk that follows starts from valid
  // states. The caller's set stays untouched.
  PatternIntList* copy = PatternIntListNew();
  if (!copy) return nullptr;
  for (int32_t i = 0; i < set->count; ++i)
    if (set->values[i] >= 0 && set->values[i] < a->stateCount)
      PatternIntListAppend(copy, set->values[i]);
  return copy;
}

// An index that is already there is used as it is. Code that changes the transitions must
// therefore rebuild or clear it before the next closure or move.
bool Ready(PatternAutomaton* a) {
  if (!pattern_detail::WellFormed(a)) return false;
  return a->symbolIndex || PatternIndexSymbols(a) >= 0;
}
}  // namespace

PatternIntList* PatternClosure(PatternAutomaton* a, const PatternIntList* set) {
  if (!set || !Ready(a)) return nullptr;
  PatternIntList* result = InRange(a, set);
  StateMarks marks;
  if (!result || !pattern_detail::CloseInPlace(a, marks, result)) {
    PatternIntListFree(result);
    return nullptr;
  }
  return result;
}

PatternIntList* PatternMove(PatternAutomaton* a, const PatternIntList* set, int32_t symbol) {
  // Symbol 0 is allowed here and takes a single step over empty transitions, without the
  // repetition a closure does.
  if (!set || !Ready(a) || symbol < 0 || symbol >= a->alphabet) return nullptr;
  PatternIntList* from = InRange(a, set);
  PatternIntList* result = PatternIntListNew();
  StateMarks marks;
  if (!from || !result || !pattern_detail::MoveInto(a, marks, from, symbol, result)) {
    PatternIntListFree(result);
    result = nullptr;
  }
  PatternIntListFree(from);
  return result;
}

// A heap sort in place: it needs no memory and so cannot fail. The first loop builds a heap with
// the largest value at the front, the second moves that value behind the shrinking heap. For 3, 1,
// 2 the heap stands already; swapping the ends gives 2, 1, 3 and the next swap 1, 2, 3.
void PatternSortStates(PatternIntList* set) {
  if (!set) return;
  int32_t* v = set->values;
  const int32_t n = set->count;
  auto sift_down = [v](int32_t root, int32_t end) {
    for (;;) {
      int32_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && v[child] < v[child + 1]) ++child;
      if (v[root] >= v[child]) return;
      std::swap(v[root], v[child]);
      root = child;
    }
  };
  for (int32_t i = n / 2 - 1; i >= 0; --i) sift_down(i, n);
  for (int32_t end = n - 1; end > 0; --end) {
    std::swap(v[0], v[end]);
    sift_down(0, end);
  }
}

// A binary search, so the accept list must be ordered by state, as PatternAddAccept keeps it. When
// the state does not accept, `tag` is left unwritten.
int PatternAcceptTag(const PatternAutomaton* a, int32_t state, int32_t* tag) {
  if (!a || !a->accepts) return 0;
  int32_t lo = 0, hi = a->accepts->count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (static_cast<const PatternAccept*>(a->accepts->slots[mid])->state < state)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == a->accepts->count) return 0;
  const auto* r = static_cast<const PatternAccept*>(a->accepts->slots[lo]);
  if (r->state != state) return 0;
  if (tag) *tag = r->tag;
  return 1;
}

int PatternLowestTag(const PatternAutomaton* a, const PatternIntList* set, int32_t* tag) {
  int32_t lowest = -1;
  int found = 0;
  if (a && set) {
    for (int32_t i = 0; i < set->count; ++i) {
      int32_t t;
      // The `found` flag, not the initial -1, decides whether a first tag has been seen; comparing
      // with -1 alone would reject every tag from 0 upwards.
      if (PatternAcceptTag(a, set->values[i], &t) && (!found || t < lowest)) {
        lowest = t;
        found = 1;
      }
    }
  }
  if (tag) *tag = lowest;
  return found;
}

namespace {

// The result depends on the order of the members, so sets have to be sorted before they are
// hashed. Equal hashes do not prove equal sets; Find compares the members as well.
uint64_t HashSet(const PatternIntList* set) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t i = 0; i < set->count; ++i) {
    h ^= static_cast<uint32_t>(set->values[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// What one new transition costs: the record and its slot in the list.
constexpr int64_t kTransitionBytes = sizeof(PatternTransition) + sizeof(void*) + 16;

// Charges the allocated capacity rather than the count, as that is what the set occupies.
int64_t SetBytes(const PatternIntList* set) {
  return static_cast<int64_t>(sizeof(PatternIntList)) + 16 +
         static_cast<int64_t>(set->capacity) * static_cast<int64_t>(sizeof(int32_t));
}

// The subset construction's work in progress; everything is freed unless handed over.
struct Construction {
  // The position in this list is the number of the new state, and the list owns the sets.
  PatternList* sets = nullptr;  // PatternIntList per new state
  // Maps a set's hash to its state number. It is a multimap because different sets may share a
  // hash.
  std::unordered_multimap<uint64_t, int32_t> known;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> bySymbol;  // (from, to) per symbol
  PatternList* accepts = nullptr;
  int64_t bytes = 0;
  int64_t transitions = 0;

  // Runs on every return. Whatever is handed to the caller or the automaton must first be set to
  // null here, or it would be freed twice.
  ~Construction() {
    PatternListFree(sets);
    PatternListFree(accepts);
  }

  // The state holding an equal set, or -2 when none does.
  int32_t Find(const PatternIntList* set) const {
    const uint64_t h = HashSet(set);
    auto range = known.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
      if (PatternIntListEqual(static_cast<PatternIntList*>(sets->slots[it->second]), set))
        return it->second;
    }
    // Differs from the -1 of add_state, so that a set not seen yet cannot be taken for a failure.
    return -2;
  }
};

// Symbols whose transitions are the same (from, to) pairs lead every state set to
// the same successor, so one move and closure serves them all. Groups are ordered by
// their lowest symbol, which keeps the numbering of new states that of a walk over
// the symbols one by one; symbols without transitions are left out.
std::vector<std::vector<int32_t>> SymbolClasses(const PatternAutomaton* a) {
  std::vector<std::vector<int32_t>> classes;
  // Holds positions in `classes` rather than pointers, because the vector may move its elements as
  // it grows.
  std::unordered_multimap<uint64_t, size_t> byRun;
  auto same_run = [a](int32_t x, int32_t y) {
    const int32_t nx = a->symbolIndex[x + 1] - a->symbolIndex[x];
    if (nx != a->symbolIndex[y + 1] - a->symbolIndex[y]) return false;
    for (int32_t k = 0; k < nx; ++k) {
      const auto* tx =
          static_cast<const PatternTransition*>(a->transitions->slots[a->symbolIndex[x] + k]);
      const auto* ty =
          static_cast<const PatternTransition*>(a->transitions->slots[a->symbolIndex[y] + k]);
      if (tx->from != ty->from || tx->to != ty->to) return false;
    }
    return true;
  };
  // Starts at 1 because symbol 0 is the empty transition, which closures handle. If symbols 5 and
  // 9 both have just the pair (0,1), 5 opens a group and 9 joins it after a comparison with its
  // first member.
  for (int32_t s = 1; s < a->alphabet; ++s) {
    if (a->symbolIndex[s] == a->symbolIndex[s + 1]) continue;
    uint64_t h = 1469598103934665603ull;
    for (int32_t k = a->symbolIndex[s]; k < a->symbolIndex[s + 1]; ++k) {
      const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[k]);
      h = (h ^ static_cast<uint32_t>(t->from)) * 1099511628211ull;
      h = (h ^ static_cast<uint32_t>(t->to)) * 1099511628211ull;
    }
    bool placed = false;
    auto range = byRun.equal_range(h);
    for (auto it = range.first; it != range.second && !placed; ++it) {
      if (same_run(classes[it->second].front(), s)) {
        classes[it->second].push_back(s);
        placed = true;
      }
    }
    if (!placed) {
      byRun.emplace(h, classes.size());
      classes.push_back({s});
    }
  }
  return classes;
}

}  // namespace

int PatternDeterminize(PatternAutomaton* a, int keepTags, PatternList** stateSets,
                       const PatternDeterminizeLimits* limits) {
  if (stateSets) *stateSets = nullptr;
  if (!pattern_detail::WellFormed(a) || a->stateCount == 0) return 0;
  const PatternDeterminizeLimits& lim = limits ? *limits : kPatternDeterminizeDefaults;
  if (PatternIndexSymbols(a) < 0) return 0;
  const int32_t alphabet = a->alphabet;

  Construction c;
  c.sets = PatternListNew(PatternIntListRelease);
  c.accepts = PatternListNew();
  if (!c.sets || !c.accepts) return 0;
  c.bySymbol.resize(alphabet > 0 ? alphabet : 1);
  StateMarks marks;

  // Adds a sorted set as the next new state; -1 past the limits or out of memory.
  auto add_state = [&](PatternIntList* set) -> int32_t {
    // The number is taken before the append and so equals the set's position. This function owns
    // the set from here on: it is freed on refusal, and after the append it belongs to the list,
    // even when adding the accept record fails. Callers must not free it in either case.
    const int32_t j = c.sets->count;
    c.bytes += SetBytes(set);
    if (j >= lim.maxStates || c.bytes > lim.maxBytes || !PatternListAppend(c.sets, set)) {
      PatternIntListFree(set);
      return -1;
    }
    c.known.emplace(HashSet(set), j);
    int32_t tag;
    if (keepTags && PatternLowestTag(a, set, &tag) && !PatternAddAccept(c.accepts, j, tag))
      return -1;
    return j;
  };

  // The closure of old state 0 becomes new state 0, so the start state keeps its number.
  PatternIntList* start = PatternIntListNew();
  if (!start || !PatternIntListAppend(start, 0) || !pattern_detail::CloseInPlace(a, marks, start)) {
    PatternIntListFree(start);
    return 0;
  }
  PatternSortStates(start);
  if (add_state(start) < 0) return 0;

  const std::vector<std::vector<int32_t>> classes = SymbolClasses(a);
  using Clock = std::chrono::steady_clock;
  PatternIntList* moved = PatternIntListNew();  // reused: most moves are empty
  if (!moved) return 0;
  struct Release {
    PatternIntList* list;
    ~Release() { PatternIntListFree(list); }
  } release_moved{moved};
  // The list of sets is also the work queue, and the loop ends when no state adds a new one. If
  // symbol 5 leads from 0 to both 0 and 1, {0} yields {0,1} as state 1; state 1 yields {0,1}
  // again, which Find recognises, so the result has two states.
  for (int32_t i = 0; i < c.sets->count; ++i) {
    const Clock::time_point began = Clock::now();
    for (const std::vector<int32_t>& symbols : classes) {
      const auto* from = static_cast<const PatternIntList*>(c.sets->slots[i]);
      moved->count = 0;
      if (!pattern_detail::MoveInto(a, marks, from, symbols.front(), moved)) return 0;
      // An empty move gets neither a state nor a transition, so the result has no dead state and a
      // missing transition means no match.
      if (moved->count == 0) continue;
      // Closed and sorted in the scratch list; only a set not seen before is kept.
      if (!pattern_detail::CloseInPlace(a, marks, moved)) return 0;
      // Hashing and comparison depend on member order, so sorting has to come before Find.
      PatternSortStates(moved);
      int32_t j = c.Find(moved);
      if (j == -2) {
        // The copy is sized by its count, while the scratch list keeps the capacity of the largest
        // set it has held.
        PatternIntList* next = PatternIntListCopy(moved);
        if (!next) return 0;
        j = add_state(next);
      }
      if (j < 0) return 0;
      c.transitions += static_cast<int64_t>(symbols.size());
      c.bytes += kTransitionBytes * static_cast<int64_t>(symbols.size());
      if (c.bytes > lim.maxBytes) return 0;
      // One computed successor is recorded for every symbol of the group.
      for (int32_t s : symbols) c.bySymbol[s].emplace_back(i, j);
    }
    if (lim.pause) {
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
      std::this_thread::sleep_for(std::max(took, std::chrono::milliseconds(20)));
    }
  }

  // Transitions were found state by state; the list wants them symbol by symbol.
  PatternList* transitions = PatternListNew();
  if (!transitions || c.transitions > INT32_MAX ||
      !PatternListReserve(transitions, static_cast<int32_t>(c.transitions))) {
    PatternListFree(transitions);
    return 0;
  }
  // States were processed in rising order with at most one target per symbol, so each symbol's
  // pairs are already sorted by source. Writing them symbol by symbol gives the order the searches
  // need without sorted inserts, and the reservation above covers every slot.
  for (int32_t s = 1; s < alphabet; ++s) {
    for (const auto& [from, to] : c.bySymbol[s]) {
      auto* t = static_cast<PatternTransition*>(std::malloc(sizeof(PatternTransition)));
      if (!t) {
        PatternListFree(transitions);
        return 0;
      }
      *t = {from, s, to};
      transitions->slots[transitions->count++] = t;
    }
  }

  // Everything that can fail is done by now. The old lists are released only here, so an earlier
  // return leaves the states, transitions and accepts in place.
  PatternListFree(a->transitions);
  PatternListFree(a->accepts);
  std::free(a->symbolIndex);
  a->symbolIndex = nullptr;
  a->transitions = transitions;
  a->accepts = c.accepts;
  c.accepts = nullptr;
  // Has to be read before the sets are handed to the caller, which clears the pointer.
  a->stateCount = c.sets->count;
  if (stateSets) {
    *stateSets = c.sets;
    c.sets = nullptr;
  }
  return 1;
}

int32_t PatternMatchAutomaton(PatternAutomaton* a, const char* bytes, int32_t length) {
  if (!pattern_detail::WellFormed(a) || PatternIndexSymbols(a) < 0 || length < 0 ||
      (length > 0 && !bytes) || a->stateCount == 0)
    return -1;
  StateMarks marks;
  PatternIntList* current = PatternIntListNew();
  PatternIntList* next = PatternIntListNew();
  int32_t result = -1;
  bool alive = current && next && PatternIntListAppend(current, 0) &&
               pattern_detail::CloseInPlace(a, marks, current);
  for (int32_t i = 0; alive && i < length; ++i) {
    const int32_t b = static_cast<unsigned char>(bytes[i]);
    // After the swap this list still holds the set from before the current one, so it is emptied
    // before each move.
    next->count = 0;
    alive = b != 0 && b < a->alphabet && pattern_detail::MoveInto(a, marks, current, b, next) &&
            next->count > 0 && pattern_detail::CloseInPlace(a, marks, next);
    std::swap(current, next);
  }
  // Reached with a live set after the last byte, or at once for an empty input, whose result is
  // the tag of the start closure. Without an accepting member the result becomes -1.
  if (alive) PatternLowestTag(a, current, &result);
  PatternIntListFree(current);
  PatternIntListFree(next);
  return result;
}
