/*
 * Provides the growing arrays under the automaton code: one of pointers to owned records, one of
 * plain integers, and sorted views of both. Capacity moves in fixed steps, up when an array is
 * full and down when enough of it lies idle. Transitions, accepts, pairs and quads are inserted at
 * the position a binary search finds, so their lists stay sorted and free of duplicate keys. Those
 * searches hold only while records enter in order; the plain append and insert functions do not
 * check this.
 */
#include "agent/patterns/PatternList.h"

#include <cstdlib>
#include <cstring>

namespace {

// Rounds up to a whole number of steps and at least one: 0 gives one step, a full step stays one,
// and one more gives two. The sum is made in 64 bits so it cannot wrap; -1 means the capacity does
// not fit.
int32_t RoundUpToStep(int64_t n) {
  int64_t steps = (n + kPatternListStep - 1) / kPatternListStep;
  if (steps < 1) steps = 1;
  int64_t capacity = steps * kPatternListStep;
  return capacity > INT32_MAX ? -1 : static_cast<int32_t>(capacity);
}

// When realloc fails the old array is still valid and stays in place. New slots are set to null
// because PatternListFree looks at the whole capacity, not just the used part.
int Resize(PatternList* list, int32_t capacity) {
  void** slots = static_cast<void**>(std::realloc(list->slots, sizeof(void*) * capacity));
  if (!slots) return 0;
  for (int32_t i = list->capacity; i < capacity; ++i) slots[i] = nullptr;
  list->slots = slots;
  list->capacity = capacity;
  return 1;
}

// Unlike pointer slots, new values are left uninitialised, so nothing at or beyond count may be
// read.
int Resize(PatternIntList* list, int32_t capacity) {
  int32_t* values = static_cast<int32_t*>(std::realloc(list->values, sizeof(int32_t) * capacity));
  if (!values) return 0;
  list->values = values;
  list->capacity = capacity;
  return 1;
}

// Must run before any pointer into the array is computed, since growing may move it. The limit is
// tested by subtraction, as the addition could overflow.
template <typename L>
int GrowIfFull(L* list) {
  if (list->count < list->capacity) return 1;
  if (list->capacity > INT32_MAX - kPatternListStep) return 0;
  return Resize(list, list->capacity + kPatternListStep);
}

// Gives back one step once more than a step is idle. With step S and capacity 3S, a count of 2S
// keeps the array and 2S - 1 shrinks it to 2S. One slot is then still free, so the next append
// does not have to grow the array again.
template <typename L>
void ShrinkIfSparse(L* list) {
  // A failed shrink keeps the larger array, which is harmless.
  if (list->count + kPatternListStep < list->capacity)
    Resize(list, list->capacity - kPatternListStep);
}

// Binary search over the slots: first position whose record is not below the key.
template <typename Less>
int32_t LowerBound(const PatternList* list, int32_t lo, int32_t hi, Less record_below_key) {
  // Needs the records below the key to come before all others. The result is `hi` when every
  // record in the range is below the key, so callers check the position before reading it.
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (record_below_key(list->slots[mid]))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool TransitionBelow(const void* r, int32_t from, int32_t symbol, int32_t to) {
  return PatternCompareTransition(static_cast<const PatternTransition*>(r), from, symbol, to) < 0;
}

template <typename T>
T* NewRecord() {
  return static_cast<T*>(std::malloc(sizeof(T)));
}

}  // namespace

// The list owns its records and frees them with `release`; null stands for std::free, which suits
// records obtained from malloc.
PatternList* PatternListNew(PatternRelease release) {
  PatternList* list = static_cast<PatternList*>(std::malloc(sizeof(PatternList)));
  if (!list) return nullptr;
  list->count = 0;
  list->capacity = 0;
  list->slots = nullptr;
  list->release = release;
  if (!Resize(list, kPatternListStep)) {
    std::free(list);
    return nullptr;
  }
  return list;
}

void PatternListFree(PatternList* list) {
  if (!list) return;
  PatternRelease release = list->release ? list->release : std::free;
  // Walks the capacity, so a pointer left behind beyond count would be released too. Code that
  // lowers the count has to clear the slot it vacates.
  for (int32_t i = 0; i < list->capacity; ++i)
    if (list->slots[i]) release(list->slots[i]);
  std::free(list->slots);
  std::free(list);
}

// Changes the capacity only, never the count, and never shrinks. After success a caller may fill
// slots up to the reserved number directly, provided it raises the count itself.
int PatternListReserve(PatternList* list, int32_t count) {
  if (!list) return 0;
  if (count <= list->capacity) return 1;
  int32_t capacity = RoundUpToStep(count);
  return capacity < 0 ? 0 : Resize(list, capacity);
}

// On success the list takes over the record; on 0 it still belongs to the caller.
int PatternListAppend(PatternList* list, void* record) {
  if (!list || !GrowIfFull(list)) return 0;
  list->slots[list->count++] = record;
  return 1;
}

int PatternListInsertAt(PatternList* list, int32_t position, void* record) {
  // A position equal to count is valid and appends. The growth check stands last, so a rejected
  // position leaves the array alone.
  if (!list || position < 0 || position > list->count || !GrowIfFull(list)) return 0;
  std::memmove(list->slots + position + 1, list->slots + position,
               sizeof(void*) * (list->count - position));
  list->slots[position] = record;
  ++list->count;
  return 1;
}

void* PatternListPop(PatternList* list) {
  if (!list || list->count == 0) return nullptr;
  return PatternListRemoveAt(list, list->count - 1);
}

// Hands the record to the caller without releasing it, and closes the gap so the order of the rest
// is kept.
void* PatternListRemoveAt(PatternList* list, int32_t position) {
  if (!list || position < 0 || position >= list->count) return nullptr;
  void* record = list->slots[position];
  std::memmove(list->slots + position, list->slots + position + 1,
               sizeof(void*) * (list->count - position - 1));
  --list->count;
  // After the shift the last record would stand in two slots; clearing the spare one keeps
  // PatternListFree from releasing it twice.
  list->slots[list->count] = nullptr;
  ShrinkIfSparse(list);
  return record;
}

PatternIntList* PatternIntListNew() {
  PatternIntList* list = static_cast<PatternIntList*>(std::malloc(sizeof(PatternIntList)));
  if (!list) return nullptr;
  list->count = 0;
  list->capacity = 0;
  list->values = nullptr;
  if (!Resize(list, kPatternListStep)) {
    std::free(list);
    return nullptr;
  }
  return list;
}

void PatternIntListFree(PatternIntList* list) {
  if (!list) return;
  std::free(list->values);
  std::free(list);
}

void PatternIntListRelease(void* list) { PatternIntListFree(static_cast<PatternIntList*>(list)); }

// The copy's capacity follows from the count of the source, not its capacity, so copying a large
// but mostly idle list gives a small one.
PatternIntList* PatternIntListCopy(const PatternIntList* list) {
  if (!list) return nullptr;
  PatternIntList* copy = PatternIntListNew();
  if (!copy) return nullptr;
  if (list->count > copy->capacity && !Resize(copy, RoundUpToStep(list->count))) {
    PatternIntListFree(copy);
    return nullptr;
  }
  if (list->count > 0) std::memcpy(copy->values, list->values, sizeof(int32_t) * list->count);
  copy->count = list->count;
  return copy;
}

int PatternIntListAppend(PatternIntList* list, int32_t value) {
  if (!list || !GrowIfFull(list)) return 0;
  list->values[list->count++] = value;
  return 1;
}

int PatternIntListInsertAt(PatternIntList* list, int32_t position, int32_t value) {
  if (!list || position < 0 || position > list->count || !GrowIfFull(list)) return 0;
  std::memmove(list->values + position + 1, list->values + position,
               sizeof(int32_t) * (list->count - position));
  list->values[position] = value;
  ++list->count;
  return 1;
}

// Returns 0 for an empty list, which looks the same as a stored 0, so callers that need to tell
// them apart check the count first.
int32_t PatternIntListPop(PatternIntList* list) {
  if (!list || list->count == 0) return 0;
  return PatternIntListRemoveAt(list, list->count - 1);
}

int32_t PatternIntListRemoveAt(PatternIntList* list, int32_t position) {
  if (!list || position < 0 || position >= list->count) return 0;
  int32_t value = list->values[position];
  std::memmove(list->values + position, list->values + position + 1,
               sizeof(int32_t) * (list->count - position - 1));
  --list->count;
  ShrinkIfSparse(list);
  return value;
}

// Scans every value and so works on unsorted lists; PatternSetFind is the faster choice for sorted
// ones.
int PatternIntListContains(const PatternIntList* list, int32_t value) {
  if (!list) return 0;
  for (int32_t i = 0; i < list->count; ++i)
    if (list->values[i] == value) return 1;
  return 0;
}

// Compares position by position, so 1, 2 and 2, 1 differ; lists meant as sets must be sorted
// first. A null list equals nothing, not even another null.
int PatternIntListEqual(const PatternIntList* a, const PatternIntList* b) {
  if (!a || !b) return 0;
  if (a->count != b->count) return 0;
  return a->count == 0 || std::memcmp(a->values, b->values, sizeof(int32_t) * a->count) == 0;
}

namespace {
// First position whose value is not below the one sought. In 2, 5, 9 the value 5 gives 1, 6 gives
// 2 and 10 gives 3, which is also where each would be inserted.
int32_t SetLowerBound(const PatternIntList* set, int32_t value) {
  int32_t lo = 0, hi = set->count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (set->values[mid] < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}
}  // namespace

// Needs an ascending set and keeps it so. The result is 1 when the value was already there, 0 when
// it was inserted and -1 when memory ran out.
int PatternSetInsert(PatternIntList* set, int32_t value) {
  if (!set) return 0;
  int32_t at = SetLowerBound(set, value);
  if (at < set->count && set->values[at] == value) return 1;
  return PatternIntListInsertAt(set, at, value) ? 0 : -1;
}

int PatternSetMerge(PatternIntList* into, const PatternIntList* from) {
  if (!into || !from) return 1;
  int unchanged = 1;
  // Anything but 1 counts as a change, so a failed insert also makes the result 0.
  for (int32_t i = 0; i < from->count; ++i)
    if (PatternSetInsert(into, from->values[i]) != 1) unchanged = 0;
  return unchanged;
}

int32_t PatternSetFind(const PatternIntList* set, int32_t value) {
  if (!set) return -1;
  int32_t at = SetLowerBound(set, value);
  return at < set->count && set->values[at] == value ? at : -1;
}

// The sign tells where the record stands relative to the key: negative below, positive above. The
// symbol counts first, then `from`, then `to`, which keeps each symbol's transitions together. A
// record with symbol 5 is below a key with symbol 6 whatever its states. Comparing instead of
// subtracting avoids overflow.
int PatternCompareTransition(const PatternTransition* r, int32_t from, int32_t symbol, int32_t to) {
  if (symbol != r->symbol) return symbol < r->symbol ? 1 : -1;
  if (from != r->from) return from < r->from ? 1 : -1;
  if (to != r->to) return to < r->to ? 1 : -1;
  return 0;
}

int PatternComparePair(const PatternPair* r, int32_t a, int32_t b) {
  if (a != r->a) return a < r->a ? 1 : -1;
  if (b != r->b) return b < r->b ? 1 : -1;
  return 0;
}

int PatternAddTransition(PatternList* list, int32_t from, int32_t symbol, int32_t to) {
  if (!list) return 0;
  int32_t at = LowerBound(list, 0, list->count,
                          [&](const void* r) { return TransitionBelow(r, from, symbol, to); });
  // An identical transition counts as success and adds nothing, so callers may add the same one
  // repeatedly.
  if (at < list->count && PatternCompareTransition(static_cast<PatternTransition*>(list->slots[at]),
                                                   from, symbol, to) == 0)
    return 1;
  PatternTransition* t = NewRecord<PatternTransition>();
  if (!t) return 0;
  *t = {from, symbol, to};
  if (!PatternListInsertAt(list, at, t)) {
    std::free(t);
    return 0;
  }
  return 1;
}

// Removes the transition from state 0 with this symbol and target, and does nothing when there is
// none. The record is freed here, because removal passes it out of the list.
void PatternRemoveStartTransition(PatternList* list, int32_t symbol, int32_t to) {
  if (!list) return;
  int32_t at = LowerBound(list, 0, list->count,
                          [&](const void* r) { return TransitionBelow(r, 0, symbol, to); });
  if (at < list->count && PatternCompareTransition(static_cast<PatternTransition*>(list->slots[at]),
                                                   0, symbol, to) == 0)
    std::free(PatternListRemoveAt(list, at));
}

// The caller receives the record and has to free it.
PatternTransition* PatternRemoveTransitionAt(PatternList* list, int32_t position) {
  return static_cast<PatternTransition*>(PatternListRemoveAt(list, position));
}

// State numbers are not negative, so a key with `from` and `to` at 0 stands before every
// transition of the symbol. If the symbol has none, the result is where the next higher symbol
// begins, or the count.
int32_t PatternFirstTransition(const PatternList* list, int32_t symbol) {
  if (!list) return -1;
  return LowerBound(list, 0, list->count,
                    [&](const void* r) { return TransitionBelow(r, 0, symbol, 0); });
}

int32_t PatternFirstTransitionFrom(const PatternList* list, int32_t symbol, int32_t from,
                                   int32_t lo, int32_t hi) {
  if (!list) return -1;
  // The bounds are clamped to the list, and an inverted range returns its upper end, which callers
  // read as nothing found.
  if (lo < 0) lo = 0;
  if (hi > list->count) hi = list->count;
  if (lo > hi) return hi;
  return LowerBound(list, lo, hi,
                    [&](const void* r) { return TransitionBelow(r, from, symbol, 0); });
}

int PatternAddAccept(PatternList* list, int32_t state, int32_t tag) {
  if (!list) return 0;
  int32_t at = LowerBound(list, 0, list->count, [&](const void* r) {
    return static_cast<const PatternAccept*>(r)->state < state;
  });
  // The first tag of a state stays: adding state 3 with tag 4 and then with tag 7 leaves 4, and
  // both calls return 1.
  if (at < list->count && static_cast<PatternAccept*>(list->slots[at])->state == state) return 1;
  PatternAccept* a = NewRecord<PatternAccept>();
  if (!a) return 0;
  *a = {state, tag};
  if (!PatternListInsertAt(list, at, a)) {
    std::free(a);
    return 0;
  }
  return 1;
}

namespace {
// Pair and quad lists share their order on (a, b).
template <typename T>
int32_t KeyedLowerBound(const PatternList* list, int32_t a, int32_t b) {
  return LowerBound(list, 0, list->count, [&](const void* r) {
    const T* t = static_cast<const T*>(r);
    return t->a < a || (t->a == a && t->b < b);
  });
}

// The returned record still belongs to the list. Growth moves only the slots, not the records, so
// the pointer stays valid until the record is removed or the list freed.
template <typename T>
T* FindKeyed(const PatternList* list, int32_t a, int32_t b) {
  if (!list) return nullptr;
  int32_t at = KeyedLowerBound<T>(list, a, b);
  if (at >= list->count) return nullptr;
  T* t = static_cast<T*>(list->slots[at]);
  return t->a == a && t->b == b ? t : nullptr;
}

template <typename T>
int AddKeyed(PatternList* list, const T& value) {
  if (!list) return 0;
  // Only the key (a, b) decides what is a duplicate. A second quad with the same key but another
  // set or symbol is dropped, and the call still returns 1.
  if (FindKeyed<T>(list, value.a, value.b)) return 1;
  T* record = NewRecord<T>();
  if (!record) return 0;
  *record = value;
  if (!PatternListInsertAt(list, KeyedLowerBound<T>(list, value.a, value.b), record)) {
    std::free(record);
    return 0;
  }
  return 1;
}
}  // namespace

int PatternAddPair(PatternList* list, int32_t a, int32_t b) {
  return AddKeyed(list, PatternPair{a, b});
}

PatternPair* PatternFindPair(const PatternList* list, int32_t a, int32_t b) {
  return FindKeyed<PatternPair>(list, a, b);
}

int PatternAddQuad(PatternList* list, int32_t a, int32_t b, int32_t set, int32_t symbol) {
  return AddKeyed(list, PatternQuad{a, b, set, symbol});
}

PatternQuad* PatternFindQuad(const PatternList* list, int32_t a, int32_t b) {
  return FindKeyed<PatternQuad>(list, a, b);
}
