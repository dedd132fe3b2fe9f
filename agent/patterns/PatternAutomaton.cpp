#include "agent/patterns/PatternAutomaton.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Constructions gather their transitions and accepts here and sort them once at the
// end: inserting one by one into the sorted list would move the tail every time,
// which is quadratic for long literals.
struct Parts {
  std::vector<PatternTransition> transitions;
  std::vector<PatternAccept> accepts;

  void Add(int32_t from, int32_t symbol, int32_t to) { transitions.push_back({from, symbol, to}); }
  void Accept(int32_t state, int32_t tag) { accepts.push_back({state, tag}); }
  // Copies transitions and accepts with their states moved by `shift`.
  void Copy(const PatternAutomaton* a, int32_t shift) {
    for (int32_t i = 0; i < a->transitions->count; ++i) {
      const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
      Add(t->from + shift, t->symbol, t->to + shift);
    }
    for (int32_t i = 0; i < a->accepts->count; ++i) {
      const auto* r = static_cast<const PatternAccept*>(a->accepts->slots[i]);
      Accept(r->state + shift, r->tag);
    }
  }
};

template <typename T>
bool FillList(PatternList* list, const std::vector<T>& records) {
  if (records.size() > static_cast<size_t>(INT32_MAX)) return false;
  if (!PatternListReserve(list, static_cast<int32_t>(records.size()))) return false;
  for (const T& r : records) {
    T* copy = static_cast<T*>(std::malloc(sizeof(T)));
    if (!copy) return false;
    *copy = r;
    list->slots[list->count++] = copy;
  }
  return true;
}

bool TransitionLess(const PatternTransition& x, const PatternTransition& y) {
  if (x.symbol != y.symbol) return x.symbol < y.symbol;
  if (x.from != y.from) return x.from < y.from;
  return x.to < y.to;
}

// Orders the transitions by (symbol, from, to). Constructions copy sorted lists with
// their states shifted, so after a stable bucketing by byte each symbol's run is
// usually in order already and the whole step stays linear.
void SortTransitions(std::vector<PatternTransition>& ts) {
  bool bytes_only = true;
  for (const auto& t : ts)
    if (t.symbol < 0 || t.symbol >= kPatternByteAlphabet) bytes_only = false;
  if (!bytes_only) {
    std::sort(ts.begin(), ts.end(), TransitionLess);
    return;
  }
  std::vector<size_t> start(kPatternByteAlphabet + 1, 0);
  for (const auto& t : ts) ++start[t.symbol + 1];
  for (int s = 0; s < kPatternByteAlphabet; ++s) start[s + 1] += start[s];
  std::vector<PatternTransition> out(ts.size());
  std::vector<size_t> at(start.begin(), start.end() - 1);
  for (const auto& t : ts) out[at[t.symbol]++] = t;
  for (int s = 0; s < kPatternByteAlphabet; ++s) {
    auto first = out.begin() + start[s], last = out.begin() + start[s + 1];
    if (!std::is_sorted(first, last, TransitionLess)) std::sort(first, last, TransitionLess);
  }
  ts.swap(out);
}

// Sorts, drops duplicates (an accept keeps its first tag) and makes the automaton.
PatternAutomaton* Finish(Parts& parts, int64_t states, int32_t alphabet = kPatternByteAlphabet) {
  if (states < 0 || states > INT32_MAX) return nullptr;
  auto& ts = parts.transitions;
  SortTransitions(ts);
  ts.erase(std::unique(ts.begin(), ts.end(),
                       [](const PatternTransition& x, const PatternTransition& y) {
                         return x.symbol == y.symbol && x.from == y.from && x.to == y.to;
                       }),
           ts.end());
  auto& as = parts.accepts;
  std::stable_sort(as.begin(), as.end(), [](const PatternAccept& x, const PatternAccept& y) {
    return x.state < y.state;
  });
  as.erase(std::unique(
               as.begin(), as.end(),
               [](const PatternAccept& x, const PatternAccept& y) { return x.state == y.state; }),
           as.end());
  PatternAutomaton* result = PatternAutomatonNew();
  if (!result) return nullptr;
  if (!FillList(result->transitions, ts) || !FillList(result->accepts, as)) {
    PatternFree(result);
    return nullptr;
  }
  result->stateCount = static_cast<int32_t>(states);
  result->alphabet = alphabet;
  return result;
}

bool IsContinuation(int c) { return c >= 0x80 && c <= 0xBF; }

// Length of the character a lead byte opens in the constructions: 1 to 4.
int CharLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Shared states of the base automaton of PatternAnyBut.
constexpr int32_t kAnyButAccept = 7;

// The shared state a character of `length` bytes waits in after `consumed` bytes.
int32_t SharedState(int length, int consumed) {
  if (consumed == length) return kAnyButAccept;
  if (length == 2) return 1;
  if (length == 3) return consumed == 1 ? 2 : 3;
  return consumed == 1 ? 4 : (consumed == 2 ? 5 : 6);
}

// Gives state `from` (reached after `depth` bytes of characters of `length` bytes)
// its continuation transitions. Listed characters continuing with byte c get a
// private state, or no transition when c is their last byte; every other byte goes
// on the shared path.
void ExcludeTails(Parts& parts, int32_t& next, int32_t from, const std::vector<const char*>& chars,
                  int length, int depth) {
  for (int c = 0x80; c <= 0xBF; ++c) {
    std::vector<const char*> same;
    for (const char* ch : chars)
      if (static_cast<unsigned char>(ch[depth]) == c) same.push_back(ch);
    if (same.empty()) {
      parts.Add(from, c, SharedState(length, depth + 1));
    } else if (depth + 1 < length) {
      int32_t state = next++;
      parts.Add(from, c, state);
      ExcludeTails(parts, next, state, same, length, depth + 1);
    }
  }
}

}  // namespace

PatternAutomaton* PatternAutomatonNew() {
  auto* a = static_cast<PatternAutomaton*>(std::calloc(1, sizeof(PatternAutomaton)));
  if (!a) return nullptr;
  a->transitions = PatternListNew();
  a->accepts = PatternListNew();
  if (!a->transitions || !a->accepts) {
    PatternFree(a);
    return nullptr;
  }
  return a;
}

PatternAutomaton* PatternClone(const PatternAutomaton* automaton) {
  if (!automaton) return nullptr;
  Parts parts;
  parts.Copy(automaton, 0);
  return Finish(parts, automaton->stateCount, automaton->alphabet);
}

void PatternReset(PatternAutomaton* automaton) {
  if (!automaton) return;
  PatternListFree(automaton->transitions);
  PatternListFree(automaton->accepts);
  PatternListFree(automaton->firstSets);
  PatternListFree(automaton->generations);
  PatternListFree(automaton->links);
  std::free(automaton->symbolIndex);
  automaton->stateCount = 0;
  automaton->alphabet = 0;
  automaton->transitions = PatternListNew();
  automaton->accepts = PatternListNew();
  automaton->firstSets = nullptr;
  automaton->generations = nullptr;
  automaton->links = nullptr;
  automaton->symbolIndex = nullptr;
}

void PatternFree(PatternAutomaton* automaton) {
  if (!automaton) return;
  PatternListFree(automaton->transitions);
  PatternListFree(automaton->accepts);
  PatternListFree(automaton->firstSets);
  PatternListFree(automaton->generations);
  PatternListFree(automaton->links);
  std::free(automaton->symbolIndex);
  std::free(automaton);
}

void PatternSetTag(PatternAutomaton* automaton, int32_t tag) {
  if (!automaton || !automaton->accepts) return;
  for (int32_t i = 0; i < automaton->accepts->count; ++i)
    static_cast<PatternAccept*>(automaton->accepts->slots[i])->tag = tag;
}

PatternAutomaton* PatternLeaf(const char* text, int32_t length, int32_t op) {
  switch (op) {
    case kPatternLiteral:
      return PatternLiteral(text, length);
    case kPatternAnyOf:
      return PatternAnyOf(text, length);
    case kPatternAnyBut:
      return PatternAnyBut(text, length);
    default:
      return nullptr;
  }
}

PatternAutomaton* PatternRepeat(const PatternAutomaton* automaton, int32_t op) {
  switch (op) {
    case kPatternStar:
      return PatternStar(automaton);
    case kPatternPlus:
      return PatternPlus(automaton);
    case kPatternOptional:
      return PatternOptional(automaton);
    default:
      return nullptr;
  }
}

PatternAutomaton* PatternCombine(const PatternAutomaton* a, const PatternAutomaton* b, int32_t op) {
  switch (op) {
    case kPatternConcatenate:
      return PatternConcatenate(a, b);
    case kPatternAlternate:
      return PatternAlternate(a, b);
    default:
      return nullptr;
  }
}

PatternAutomaton* PatternLiteral(const char* text, int32_t length) {
  if (length < 0 || (length > 0 && !text) || length == INT32_MAX) return nullptr;
  Parts parts;
  parts.transitions.reserve(length);
  // A NUL byte gets no transition: symbol 0 is the empty transition, and a pattern
  // that needs a NUL can never match a text, which never holds one.
  for (int32_t i = 0; i < length; ++i)
    if (text[i] != '\0') parts.Add(i, static_cast<unsigned char>(text[i]), i + 1);
  parts.Accept(length, 0);
  return Finish(parts, static_cast<int64_t>(length) + 1);
}

PatternAutomaton* PatternAnyOf(const char* text, int32_t length) {
  if (length < 0 || (length > 0 && !text)) return nullptr;
  Parts parts;
  parts.Accept(1, 0);
  int64_t next = 2;
  for (int32_t i = 0; i < length;) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int n = CharLength(bytes[i]);
    if (length - i < n) break;           // cut short by the end of the text: dropped
    if (std::memchr(bytes + i, 0, n)) {  // a NUL is never matched (see PatternLiteral)
      i += n;
      continue;
    }
    if (n == 1) {
      parts.Add(0, bytes[i], 1);
    } else {
      int32_t s = static_cast<int32_t>(next);
      parts.Add(0, bytes[i], s);
      for (int k = 1; k < n; ++k) parts.Add(s + k - 1, bytes[i + k], k + 1 < n ? s + k : 1);
      next += n - 1;
    }
    i += n;
  }
  return Finish(parts, next);
}

PatternAutomaton* PatternAnyBut(const char* text, int32_t length) {
  if (length < 0 || (length > 0 && !text)) return nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // Listed characters, grouped by lead byte in the order the leads first appear.
  bool ascii_listed[0x80] = {};
  std::vector<unsigned char> leads;
  std::vector<std::vector<const char*>> chars_of_lead(256);
  for (int32_t i = 0; i < length;) {
    unsigned char b = bytes[i];
    if (IsContinuation(b) || b >= 0xF8) {  // starts no character: excludes nothing
      ++i;
      continue;
    }
    int n = CharLength(b);
    if (length - i < n) break;  // cut short by the end of the text: dropped
    if (n == 1) {
      ascii_listed[b] = true;
    } else {
      if (chars_of_lead[b].empty()) leads.push_back(b);
      chars_of_lead[b].push_back(text + i);
    }
    i += n;
  }

  Parts parts;
  parts.Accept(kAnyButAccept, 0);
  for (int b = 0x01; b <= 0x7F; ++b)
    if (!ascii_listed[b]) parts.Add(0, b, kAnyButAccept);
  for (int b = 0xC0; b <= 0xF7; ++b)
    if (chars_of_lead[b].empty()) parts.Add(0, b, SharedState(CharLength(b), 1));
  for (int c = 0x80; c <= 0xBF; ++c) {
    parts.Add(1, c, 7);
    parts.Add(2, c, 3);
    parts.Add(3, c, 7);
    parts.Add(4, c, 5);
    parts.Add(5, c, 6);
    parts.Add(6, c, 7);
  }
  int32_t next = 8;
  for (unsigned char lead : leads) {
    int32_t state = next++;
    parts.Add(0, lead, state);
    ExcludeTails(parts, next, state, chars_of_lead[lead], CharLength(lead), 1);
  }
  return Finish(parts, next);
}

namespace {
// Step 1 and 2 of the star: a copy whose accepting states loop back to the start.
void CopyWithLoop(Parts& parts, const PatternAutomaton* a) {
  parts.Copy(a, 0);
  for (int32_t i = 0; i < a->accepts->count; ++i) {
    int32_t s = static_cast<const PatternAccept*>(a->accepts->slots[i])->state;
    if (s != 0) parts.Add(s, 0, 0);
  }
}

// Whether a transition leads back into the start state. Making such a start state
// accept would also accept every string that merely returns to it half-way: with
// "(a+b)?", "a" would leave state 0 on a and come back on the plus's loop.
bool StartHasIncoming(const PatternAutomaton* a) {
  for (int32_t i = 0; i < a->transitions->count; ++i)
    if (static_cast<const PatternTransition*>(a->transitions->slots[i])->to == 0) return true;
  return false;
}

// Star or optional that must not accept at the old start: a fresh accepting start
// state 0 leads by an empty transition to the old start, now state 1.
PatternAutomaton* WithFreshStart(const PatternAutomaton* a, bool loop) {
  if (a->stateCount == INT32_MAX) return nullptr;
  Parts parts;
  parts.Add(0, 0, 1);
  parts.Copy(a, 1);
  if (loop) {
    for (int32_t i = 0; i < a->accepts->count; ++i) {
      int32_t s = static_cast<const PatternAccept*>(a->accepts->slots[i])->state;
      if (s != 0) parts.Add(s + 1, 0, 1);
    }
  }
  parts.Accept(0, 0);
  return Finish(parts, static_cast<int64_t>(a->stateCount) + 1);
}
}  // namespace

PatternAutomaton* PatternStar(const PatternAutomaton* automaton) {
  if (!automaton) return nullptr;
  if (StartHasIncoming(automaton)) return WithFreshStart(automaton, true);
  Parts parts;
  CopyWithLoop(parts, automaton);
  parts.Accept(0, 0);
  return Finish(parts, automaton->stateCount);
}

PatternAutomaton* PatternPlus(const PatternAutomaton* automaton) {
  if (!automaton) return nullptr;
  Parts parts;
  CopyWithLoop(parts, automaton);
  return Finish(parts, automaton->stateCount);
}

PatternAutomaton* PatternOptional(const PatternAutomaton* automaton) {
  if (!automaton) return nullptr;
  if (StartHasIncoming(automaton)) return WithFreshStart(automaton, false);
  Parts parts;
  parts.Copy(automaton, 0);
  parts.Accept(0, 0);
  return Finish(parts, automaton->stateCount);
}

PatternAutomaton* PatternConcatenate(const PatternAutomaton* a, const PatternAutomaton* b) {
  if (!a || !b || static_cast<int64_t>(a->stateCount) + b->stateCount > INT32_MAX) return nullptr;
  const int32_t na = a->stateCount;
  Parts parts;
  for (int32_t i = 0; i < a->transitions->count; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    parts.Add(t->from, t->symbol, t->to);
  }
  for (int32_t i = 0; i < a->accepts->count; ++i)
    parts.Add(static_cast<const PatternAccept*>(a->accepts->slots[i])->state, 0, na);
  parts.Copy(b, na);
  return Finish(parts, static_cast<int64_t>(na) + b->stateCount);
}

PatternAutomaton* PatternAlternate(const PatternAutomaton* a, const PatternAutomaton* b) {
  if (!a || !b || static_cast<int64_t>(a->stateCount) + b->stateCount >= INT32_MAX) return nullptr;
  const int32_t na = a->stateCount;
  Parts parts;
  parts.Add(0, 0, 1);
  parts.Add(0, 0, na + 1);
  parts.Copy(a, 1);
  parts.Copy(b, na + 1);
  return Finish(parts, static_cast<int64_t>(na) + b->stateCount + 1);
}
