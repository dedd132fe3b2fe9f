/*
 * Wraps the engine's raw pointers in owning types whose deleters call the matching free function,
 * so a test that ends early at a failed assertion still releases them. Compile yields an
 * automaton, MakeMatcher turns an exported table into a matcher, and Chain takes one automaton
 * through determinising and minimising, with a matcher from both stages. Transitions and Accepts
 * copy stored records into vectors, which the equality operators let a test compare whole.
 */
#pragma once
// Owners and short-hands the pattern engine's tests share.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/patterns/PatternAutomaton.h"
#include "agent/patterns/PatternCompiler.h"
#include "agent/patterns/PatternDeterminize.h"
#include "agent/patterns/PatternMatcher.h"
#include "agent/patterns/PatternMinimize.h"

namespace pattest {

struct AutomatonFree {
  void operator()(PatternAutomaton* a) const { PatternFree(a); }
};
struct MatcherFree {
  void operator()(PatternMatcher* m) const { PatternMatcherFree(m); }
};
struct ListFree {
  void operator()(PatternList* l) const { PatternListFree(l); }
};
using Automaton = std::unique_ptr<PatternAutomaton, AutomatonFree>;
using Matcher = std::unique_ptr<PatternMatcher, MatcherFree>;
using List = std::unique_ptr<PatternList, ListFree>;

// Keeps the default ceilings on states and bytes and sets the third limit to zero.
inline constexpr PatternDeterminizeLimits kNoPause = {kPatternDeterminizeDefaults.maxStates,
                                                      kPatternDeterminizeDefaults.maxBytes, 0};

inline Automaton Compile(const std::string& text, const PatternMacros* macros = nullptr,
                         int32_t* error = nullptr) {
  return Automaton(PatternCompile(text.data(), static_cast<int32_t>(text.size()), macros, error));
}

inline int32_t MatchNfa(PatternAutomaton* a, const std::string& s) {
  return PatternMatchAutomaton(a, s.data(), static_cast<int32_t>(s.size()));
}

inline int32_t Match(const PatternMatcher* m, const std::string& s) {
  return PatternMatch(m, s.data(), static_cast<int32_t>(s.size()));
}

inline Matcher MakeMatcher(const PatternAutomaton* a) {
  int32_t* table = nullptr;
  int32_t states = 0;
  // A failed export gives an empty owner, which Chain::ok() then reports as false.
  if (PatternExport(a, &table, &states) < 0) return nullptr;
  return Matcher(PatternMatcherNew(states, table));
}

// The three matchers of one automaton: the automaton itself, its determinised table
// and its minimised table.
struct Chain {
  Automaton nfa;
  Automaton dfa;
  Matcher determinised;
  Matcher minimised;
  int32_t minimisedStates = 0;

  // Takes over the automaton. A stage that fails returns early and leaves the later matchers null,
  // so check ok() before matching with them.
  explicit Chain(Automaton automaton, int keepTags = 1) : nfa(std::move(automaton)) {
    if (!nfa) return;
    // Works on a clone so that nfa stays undeterminised for comparison.
    dfa.reset(PatternClone(nfa.get()));
    if (!PatternDeterminize(dfa.get(), keepTags, nullptr, &kNoPause)) {
      dfa.reset();
      return;
    }
    // Must be exported before the next step, because minimising rewrites dfa in place.
    determinised = MakeMatcher(dfa.get());
    if (!PatternMinimize(dfa.get())) return;
    minimisedStates = dfa->stateCount;
    minimised = MakeMatcher(dfa.get());
  }
  bool ok() const { return nfa && determinised && minimised; }
};

inline std::vector<PatternTransition> Transitions(const PatternAutomaton* a) {
  std::vector<PatternTransition> out;
  for (int32_t i = 0; i < a->transitions->count; ++i)
    out.push_back(*static_cast<const PatternTransition*>(a->transitions->slots[i]));
  return out;
}

inline std::vector<PatternAccept> Accepts(const PatternAutomaton* a) {
  std::vector<PatternAccept> out;
  for (int32_t i = 0; i < a->accepts->count; ++i)
    out.push_back(*static_cast<const PatternAccept*>(a->accepts->slots[i]));
  return out;
}

}  // namespace pattest

// Declared outside pattest because comparing vectors finds these by argument-dependent lookup, in
// the namespace of the record types.
inline bool operator==(const PatternTransition& x, const PatternTransition& y) {
  return x.from == y.from && x.symbol == y.symbol && x.to == y.to;
}
inline bool operator==(const PatternAccept& x, const PatternAccept& y) {
  return x.state == y.state && x.tag == y.tag;
}
