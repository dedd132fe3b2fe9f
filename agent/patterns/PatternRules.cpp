/*
 * Builds an automaton with empty transitions from rules and, once it has been determinised, works
 * out a lookahead set for each position. PatternRuleAutomaton lays out the states and, when
 * lookahead is wanted, records two kinds of facts: links, which pass a set on unchanged, and
 * generations, which add new symbols. PatternLookaheads later combines them with the caller's
 * state sets: it allocates the sets, has the generated symbols filled in, turns the links into
 * pairs of set numbers and spreads symbols along them until nothing changes.
 */
#include "agent/patterns/PatternRules.h"

#include <algorithm>
#include <cstdlib>

namespace {

PatternIntList* SetAt(const PatternList* sets, int32_t i) {
  if (!sets || i < 0 || i >= sets->count) return nullptr;
  return static_cast<PatternIntList*>(sets->slots[i]);
}

const PatternRule* RuleAt(const PatternRules* rules, int32_t i) { return rules->rules[i]; }

// One above the largest head index (code minus threshold) any rule names.
int32_t HeadCount(const PatternRules* rules, int32_t threshold) {
  // With threshold 100 and 102 as the largest head code, the result is 3. Body symbols count too,
  // so a head that is referenced but has no rule still gets a set.
  int32_t heads = 0;
  for (int32_t r = 0; rules && r < rules->count; ++r) {
    const PatternRule* rule = RuleAt(rules, r);
    for (int32_t k = 0; rule && k < rule->count; ++k)
      if (rule->values[k] >= threshold) heads = std::max(heads, rule->values[k] - threshold + 1);
  }
  return heads;
}

bool RulesValid(const PatternRules* rules, int32_t threshold, int32_t firstFree) {
  if (!rules || rules->count < 0 || (rules->count > 0 && !rules->rules) || threshold < 1 ||
      firstFree < 0)
    return false;
  // The sum is kept in 64 bits so that it cannot wrap before the INT32_MAX test. A rule takes as
  // many states as it has values: the head gives none, but the end of the body gives one.
  int64_t next = firstFree;
  for (int32_t r = 0; r < rules->count; ++r) {
    const PatternRule* rule = RuleAt(rules, r);
    if (!rule || rule->count < 1) return false;
    const int32_t head = rule->values[0];
    // Entry states must lie below firstFree, or they would share numbers with positions inside the
    // rules.
    if (head < threshold || head - threshold >= firstFree) return false;
    for (int32_t k = 1; k < rule->count; ++k)
      if (rule->values[k] < 1 ||
          (rule->values[k] >= threshold && rule->values[k] - threshold >= firstFree))
        return false;
    next += rule->count;
    if (next > INT32_MAX) return false;
  }
  return true;
}

}  // namespace

int PatternSetsInsert(PatternList* sets, int32_t i, int32_t symbol) {
  PatternIntList* set = SetAt(sets, i);
  if (!set) return 0;
  return PatternSetInsert(set, symbol) == 1 ? 1 : 0;
}

int PatternSetsMerge(PatternList* sets, int32_t i, int32_t j) {
  PatternIntList* into = SetAt(sets, i);
  const PatternIntList* from = SetAt(sets, j);
  // A missing set counts as nothing to add, so it does not keep the callers'
  // repeat-until-unchanged loops going. A set merged into itself, as for a rule whose body starts
  // with its own head, is skipped.
  if (!into || !from || into == from) return 1;
  return PatternSetMerge(into, from);
}

int PatternFirstSets(PatternAutomaton* a, const PatternRules* rules) {
  if (!a) return 0;
  PatternListFree(a->firstSets);
  a->firstSets = PatternListNew(PatternIntListRelease);
  if (!a->firstSets) return 0;
  const int32_t threshold = a->ruleThreshold;
  // One empty set per head before the passes: a missing set would count as a change
  // on every pass.
  const int32_t heads = HeadCount(rules, threshold);
  for (int32_t h = 0; h < heads; ++h) {
    PatternIntList* set = PatternIntListNew();
    // A failed append does not take the set, so it is freed here.
    if (!set || !PatternListAppend(a->firstSets, set)) {
      PatternIntListFree(set);
      return 0;
    }
  }
  if (!rules) return 1;
  // Rules may come in any order, so passes repeat. If A starts with B and a later rule starts B
  // with 5, the first pass gives 5 to B, the second gives it to A, and the third finds no change.
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t r = 0; r < rules->count; ++r) {
      const PatternRule* rule = RuleAt(rules, r);
      if (!rule || rule->count < 2) continue;  // an empty body has no first symbol
      const int32_t head = rule->values[0] - threshold;
      const int32_t first = rule->values[1];
      if (first < threshold) {
        if (PatternSetsInsert(a->firstSets, head, first) == 0) changed = true;
      } else if (!PatternSetsMerge(a->firstSets, head, first - threshold)) {
        changed = true;
      }
    }
  }
  return 1;
}

PatternAutomaton* PatternRuleAutomaton(const PatternRules* rules, int32_t threshold,
                                       int32_t firstFree, int withLookahead) {
  if (!RulesValid(rules, threshold, firstFree)) return nullptr;
  PatternAutomaton* a = PatternAutomatonNew();
  if (!a) return nullptr;
  a->ruleThreshold = threshold;
  bool ok = true;
  if (withLookahead) {
    a->generations = PatternListNew();
    a->links = PatternListNew();
    ok = a->generations && a->links && PatternFirstSets(a, rules);
  }
  int32_t largest = 0;
  int32_t next = firstFree;
  // With threshold 100, firstFree 2 and the single rule {100, 5, 101}, the positions are 2, 3 and
  // 4. Empty transitions lead from 0 to 2 and from 3 to entry state 1, symbol 5 leads from 2 to 3
  // and 101 from 3 to 4. State 4 accepts, the state count is 5 and the alphabet 102.
  for (int32_t r = 0; ok && r < rules->count; ++r) {
    const PatternRule* rule = RuleAt(rules, r);
    const int32_t head = rule->values[0];
    const int32_t m = rule->count - 1;
    const int32_t s0 = next;
    largest = std::max(largest, head);
    ok = PatternAddTransition(a->transitions, head - threshold, 0, s0) &&
         (!withLookahead || PatternAddPair(a->links, head - threshold, s0));
    for (int32_t k = 1; ok && k <= m; ++k) {
      const int32_t x = rule->values[k];
      const int32_t before = s0 + k - 1;
      largest = std::max(largest, x);
      ok = PatternAddTransition(a->transitions, before, x, s0 + k) &&
           (!withLookahead || PatternAddPair(a->links, before, s0 + k));
      if (!ok || x < threshold) continue;
      ok = PatternAddTransition(a->transitions, before, 0, x - threshold);
      if (!ok || !withLookahead) continue;
      // After the last body symbol comes whatever follows the whole rule, so the set is passed on
      // by a link. Otherwise the next symbol decides: {100, 101, 5} with threshold 100 records
      // symbol 5 for entry state 1, while {100, 101, 102} records first set 2. Each position is
      // visited once, so no two records share a key.
      if (k == m) {
        ok = PatternAddPair(a->links, before, x - threshold);
      } else if (rule->values[k + 1] < threshold) {
        ok = PatternAddQuad(a->generations, before, x - threshold, -1, rule->values[k + 1]);
      } else {
        ok = PatternAddQuad(a->generations, before, x - threshold, rule->values[k + 1] - threshold,
                            -1);
      }
    }
    // With an empty body m is 0 and s0 itself accepts.
    ok = ok && PatternAddAccept(a->accepts, s0 + m, 1);
    next = s0 + m + 1;
  }
  if (!ok) {
    PatternFree(a);
    return nullptr;
  }
  a->stateCount = next;
  a->alphabet = largest + 1;
  return a;
}

namespace {

const PatternIntList* StateSet(const PatternList* stateSets, int32_t state) {
  return SetAt(stateSets, state);
}

// Calls visit(e, p, d, q) for every transition (X, s, Y), member e at position p of
// X's set and member d at position q of Y's set.
template <typename Visit>
void ForEachMemberPair(const PatternAutomaton* a, const PatternList* stateSets, Visit visit) {
  for (int32_t i = 0; i < a->transitions->count; ++i) {
    const auto* t = static_cast<const PatternTransition*>(a->transitions->slots[i]);
    const PatternIntList* from = StateSet(stateSets, t->from);
    const PatternIntList* to = StateSet(stateSets, t->to);
    if (!from || !to) continue;
    for (int32_t p = 0; p < from->count; ++p)
      for (int32_t q = 0; q < to->count; ++q)
        visit(t->from, from->values[p], p, t->to, to->values[q], q);
  }
}

int32_t Offset(const PatternIntList* offsets, int32_t state) {
  return offsets && state >= 0 && state < offsets->count ? offsets->values[state] : -1;
}

}  // namespace

void PatternGenerateLookaheads(const PatternAutomaton* a, const PatternList* stateSets,
                               PatternList* lookaheads, const PatternIntList* offsets) {
  if (!a || !a->transitions || !a->generations || !stateSets || !lookaheads || !offsets) return;
  ForEachMemberPair(a, stateSets,
                    [&](int32_t, int32_t e, int32_t, int32_t y, int32_t d, int32_t q) {
                      const PatternQuad* record = PatternFindQuad(a->generations, e, d);
                      const int32_t base = Offset(offsets, y);
                      if (!record || base < 0) return;
                      // Sets lie state after state, so if the sets of y start at 3, its member at
                      // position 1 owns set 4.
                      PatternIntList* target = SetAt(lookaheads, base + q);
                      if (!target) return;
                      if (record->set >= 0)
                        PatternSetMerge(target, SetAt(a->firstSets, record->set));
                      else
                        PatternSetInsert(target, record->symbol);
                    });
}

PatternList* PatternLookaheadLinks(const PatternAutomaton* a, const PatternList* stateSets,
                                   const PatternList* lookaheads, const PatternIntList* offsets) {
  PatternList* links = PatternListNew();
  if (!links || !a || !a->transitions || !a->links || !stateSets || !lookaheads || !offsets)
    return links;
  ForEachMemberPair(a, stateSets,
                    [&](int32_t x, int32_t e, int32_t p, int32_t y, int32_t d, int32_t q) {
                      if (!PatternFindPair(a->links, e, d)) return;
                      // Positions become absolute set numbers, so propagation needs neither state
                      // sets nor offsets: offset 0 with p = 2 and offset 3 with q = 0 give the
                      // pair (2, 3).
                      const int32_t source = Offset(offsets, x), target = Offset(offsets, y);
                      if (source < 0 || target < 0) return;
                      auto* link = static_cast<PatternPair*>(std::malloc(sizeof(PatternPair)));
                      if (!link) return;
                      *link = {source + p, target + q};
                      if (!PatternListAppend(links, link)) std::free(link);
                    });
  return links;
}

void PatternPropagateLookaheads(const PatternAutomaton*, PatternList* lookaheads,
                                const PatternList* links) {
  if (!lookaheads || !links || links->count == 0) return;
  // A link can come before the one that feeds its source: with (2, 3) listed ahead of (1, 2), a
  // symbol in set 1 reaches set 3 only in the second pass.
  for (bool added = true; added;) {
    added = false;
    for (int32_t i = 0; i < links->count; ++i) {
      const auto* link = static_cast<const PatternPair*>(links->slots[i]);
      if (!PatternSetsMerge(lookaheads, link->b, link->a)) added = true;
    }
  }
}

PatternList* PatternLookaheads(const PatternAutomaton* a, const PatternList* stateSets,
                               PatternIntList** offsets) {
  if (offsets) *offsets = nullptr;
  if (!a || !stateSets) return nullptr;
  PatternList* lookaheads = PatternListNew(PatternIntListRelease);
  PatternIntList* starts = PatternIntListNew();
  bool ok = lookaheads && starts;
  int64_t total = 0;
  for (int32_t d = 0; ok && d < stateSets->count; ++d) {
    const PatternIntList* set = StateSet(stateSets, d);
    const int32_t members = set ? set->count : 0;
    // State sets of 3, 2 and 4 members give offsets 0, 3, 5 and nine lookahead sets. A missing
    // state set adds no lookahead sets but still gets an offset, so the list stays indexed by
    // state.
    ok = total <= INT32_MAX && PatternIntListAppend(starts, static_cast<int32_t>(total));
    for (int32_t k = 0; ok && k < members; ++k) {
      PatternIntList* lookahead = PatternIntListNew();
      ok = lookahead && PatternListAppend(lookaheads, lookahead);
      if (!ok) PatternIntListFree(lookahead);
    }
    total += members;
  }
  if (!ok) {
    PatternListFree(lookaheads);
    PatternIntListFree(starts);
    return nullptr;
  }
  // Propagation spreads what generation put in, so generation comes first. For an automaton built
  // without lookahead both steps do nothing and the sets are returned empty.
  PatternGenerateLookaheads(a, stateSets, lookaheads, starts);
  PatternList* links = PatternLookaheadLinks(a, stateSets, lookaheads, starts);
  PatternPropagateLookaheads(a, lookaheads, links);
  PatternListFree(links);
  // A caller that asks for the offsets becomes their owner.
  if (offsets)
    *offsets = starts;
  else
    PatternIntListFree(starts);
  return lookaheads;
}
