/*
 * Shrinks a deterministic automaton in place by merging states that behave alike. PatternMinimize
 * first groups states by accept tag, then splits a group whenever its members move to different
 * groups on some symbol. PatternTargets notes where the states go, PatternClassesAgree looks for
 * differences within a class, and PatternSplitClasses divides the classes that have them. The
 * final classes become the new states, and the new lists replace the old ones only once they are
 * complete.
 */
#include "agent/patterns/PatternMinimize.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "agent/patterns/PatternDeterminize.h"

namespace {

// Deterministic: no empty transition and at most one transition per (symbol, state).
bool Deterministic(const PatternAutomaton* a) {
  // The list is sorted by symbol, then source state, so two clashing transitions are neighbours
  // and comparing with the previous one is enough.
  const PatternTransition* previous = nullptr;
  for (int32_t i = 0; i < a->transitions->count; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    if (t->symbol == 0 || t->symbol >= a->alphabet || t->from < 0 || t->from >= a->stateCount ||
        t->to < 0 || t->to >= a->stateCount)
      return false;
    if (previous && previous->symbol == t->symbol && previous->from == t->from) return false;
    previous = t;
  }
  for (int32_t i = 0; i < a->accepts->count; ++i) {
    int32_t s = static_cast<const PatternAccept*>(a->accepts->slots[i])->state;
    if (s < 0 || s >= a->stateCount) return false;
  }
  return true;
}

// Class of the state each state reaches on the symbol, -1 where it has no transition.
void PatternTargets(const PatternAutomaton* a, int32_t symbol, const std::vector<int32_t>& classOf,
                    std::vector<int32_t>& target) {
  // Only states with a transition on this symbol are written below; the others must not keep a
  // target from an earlier symbol.
  std::fill(target.begin(), target.end(), -1);
  for (int32_t i = a->symbolIndex[symbol]; i < a->symbolIndex[symbol + 1]; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    target[t->from] = classOf[t->to];
  }
}

// Splits every class by target. A group keeps its class number when its target is
// the class's representative one; other groups get new numbers in order of their
// first state.
void PatternSplitClasses(std::vector<int32_t>& classOf, int32_t& classCount,
                         const std::vector<int32_t>& target,
                         const std::vector<int32_t>& representatives) {
  // The key packs the class above the target, with -1 as 0xFFFFFFFF. If four states of class 0
  // have targets 1, 2, 1, -1, the representative is 1 and classCount is 3, they end in classes 0,
  // 3, 0, 4.
  std::unordered_map<uint64_t, int32_t> groups;
  for (size_t s = 0; s < classOf.size(); ++s) {
    const int32_t c = classOf[s];
    const uint64_t key =
        (static_cast<uint64_t>(static_cast<uint32_t>(c)) << 32) | static_cast<uint32_t>(target[s]);
    auto [it, fresh] = groups.emplace(key, c);
    if (fresh && target[s] != representatives[c]) it->second = classCount++;
    classOf[s] = it->second;
  }
}

}  // namespace

int PatternClassesAgree(const PatternAutomaton* a, int32_t classCount, const int32_t* classOf,
                        const int32_t* target, int32_t* representatives) {
  if (!a || !classOf || !target || !representatives) return 0;
  // A target of -1 is a valid value, so a separate flag records whether a class has been met.
  std::vector<char> seen(classCount, 0);
  int agree = 1;
  for (int32_t s = 0; s < a->stateCount; ++s) {
    const int32_t c = classOf[s];
    if (!seen[c]) {
      seen[c] = 1;
      representatives[c] = target[s];
    } else if (target[s] != representatives[c]) {
      // The loop goes on after a mismatch because PatternSplitClasses needs the representatives of
      // the later classes too.
      agree = 0;
    }
  }
  for (int32_t c = 0; c < classCount; ++c)
    if (!seen[c]) representatives[c] = -1;
  return agree;
}

int PatternMinimize(PatternAutomaton* a) {
  if (!a || !a->transitions || !a->accepts || a->stateCount <= 0 || !Deterministic(a)) return 0;
  if (PatternIndexSymbols(a) < 0) return 0;
  const int32_t n = a->stateCount;

  // Initial partition: non-accepting states, then one class per distinct tag.
  std::vector<int32_t> tags;
  for (int32_t i = 0; i < a->accepts->count; ++i)
    tags.push_back(static_cast<const PatternAccept*>(a->accepts->slots[i])->tag);
  // Tags 7, 3, 7 reduce to 3, 7, so tag 3 gives class 1 and tag 7 class 2; class 0 is for states
  // that accept nothing.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  std::vector<int32_t> classOf(n, 0);
  for (int32_t i = 0; i < a->accepts->count; ++i) {
    const auto* r = static_cast<const PatternAccept*>(a->accepts->slots[i]);
    classOf[r->state] =
        1 + static_cast<int32_t>(std::lower_bound(tags.begin(), tags.end(), r->tag) - tags.begin());
  }
  int32_t classCount = static_cast<int32_t>(tags.size()) + 1;

  // Refinement: passes over all symbols until one pass splits nothing.
  if (a->alphabet >= 2) {
    std::vector<int32_t> target(n), representatives;
    // A split on one symbol can separate states that were equal targets for an earlier symbol, so
    // a pass that split anything is followed by another full pass.
    for (bool split = true; split;) {
      split = false;
      for (int32_t s = 1; s < a->alphabet; ++s) {
        // Without transitions on s every target is -1: nothing to split, so the
        // symbol is skipped instead of scanned.
        if (a->symbolIndex[s] == a->symbolIndex[s + 1]) continue;
        PatternTargets(a, s, classOf, target);
        representatives.assign(classCount, -1);
        if (PatternClassesAgree(a, classCount, classOf.data(), target.data(),
                                representatives.data()))
          continue;
        PatternSplitClasses(classOf, classCount, target, representatives);
        split = true;
      }
    }
  }

  // The start state's class becomes class 0.
  const int32_t b = classOf[0];
  // Two numbers are swapped: if the start state is in class 2, class 2 becomes 0, class 0 becomes
  // 2 and the others stay.
  if (b != 0)
    for (int32_t& c : classOf) c = c == b ? 0 : (c == 0 ? b : c);

  std::vector<PatternTransition> merged;
  for (int32_t s = 1; s < a->alphabet; ++s) {
    const size_t first = merged.size();
    for (int32_t i = a->symbolIndex[s]; i < a->symbolIndex[s + 1]; ++i) {
      const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
      merged.push_back({classOf[t->from], s, classOf[t->to]});
    }
    // Sorting only this symbol's part keeps the whole vector in (symbol, from, to) order, which
    // the transition list requires. Two states of class 1 that both go to class 0 leave equal
    // neighbours here, and one of them is dropped.
    std::sort(merged.begin() + first, merged.end(),
              [](const PatternTransition& x, const PatternTransition& y) {
                return x.from != y.from ? x.from < y.from : x.to < y.to;
              });
    merged.erase(std::unique(merged.begin() + first, merged.end(),
                             [](const PatternTransition& x, const PatternTransition& y) {
                               return x.from == y.from && x.to == y.to;
                             }),
                 merged.end());
  }

  PatternList* transitions = PatternListNew();
  PatternList* accepts = PatternListNew();
  bool ok = transitions && accepts &&
            PatternListReserve(transitions, static_cast<int32_t>(merged.size()));
  for (size_t i = 0; ok && i < merged.size(); ++i) {
    auto* t = static_cast<PatternTransition*>(std::malloc(sizeof(PatternTransition)));
    if (!t) {
      ok = false;
      break;
    }
    *t = merged[i];
    // Room was reserved above and the order is already right, so the record goes straight into its
    // slot. count covers only filled slots, so the list can be freed after a failure halfway.
    transitions->slots[transitions->count++] = t;
  }
  for (int32_t i = 0; ok && i < a->accepts->count; ++i) {
    const auto* r = static_cast<const PatternAccept*>(a->accepts->slots[i]);
    // States in one class share a tag, because refinement splits classes and never joins them, so
    // it does not matter whose entry is added first.
    ok = PatternAddAccept(accepts, classOf[r->state], r->tag) != 0;
  }
  if (!ok) {
    PatternListFree(transitions);
    PatternListFree(accepts);
    return 0;
  }
  PatternListFree(a->transitions);
  PatternListFree(a->accepts);
  // The index holds positions in the old list, so it must go together with that list.
  std::free(a->symbolIndex);
  a->symbolIndex = nullptr;
  a->transitions = transitions;
  a->accepts = accepts;
  a->stateCount = classCount;
  return 1;
}
