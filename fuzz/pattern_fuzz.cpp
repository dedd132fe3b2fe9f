// A pattern from outside, with or without macros, then strings to match: the
// first byte's low bit turns the macros on, the pattern runs to the first line
// break and every further line is a string. The automaton, its determinised table
// and its minimised table must give the same answer for every string.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/patterns/PatternCompiler.h"
#include "agent/patterns/PatternDeterminize.h"
#include "agent/patterns/PatternMatcher.h"
#include "agent/patterns/PatternMinimize.h"
#include "fuzz/FuzzSupport.h"

namespace {

PatternMatcher* TableOf(const PatternAutomaton* a) {
  int32_t* table = nullptr;
  int32_t states = 0;
  if (PatternExport(a, &table, &states) < 0) return nullptr;
  return PatternMatcherNew(states, table);
}

void Expect(int32_t want, int32_t got, const char* stage, const std::string& s) {
  if (want == got) return;
  std::fprintf(stderr, "%s answers %d where the automaton answers %d for %zu bytes\n", stage, got,
               want, s.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const bool with_macros = data[0] & 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t rest = size - 1;
  const char* end = static_cast<const char*>(std::memchr(text, '\n', rest));
  const size_t pattern_length = end ? static_cast<size_t>(end - text) : rest;
  std::vector<std::string> strings = {""};
  for (size_t at = pattern_length + 1; at <= rest && end;) {
    const char* line_end = static_cast<const char*>(std::memchr(text + at, '\n', rest - at));
    const size_t n = line_end ? static_cast<size_t>(line_end - (text + at)) : rest - at;
    strings.emplace_back(text + at, n);
    at += n + 1;
    if (!line_end) break;
  }
  strings.emplace_back(text, pattern_length);  // the pattern as a string of its own

  PatternMacros* macros = nullptr;
  if (with_macros) {
    macros = PatternMacrosNew();
    auto add = [&](const char* name, const char* value) {
      PatternMacrosAdd(macros, static_cast<int32_t>(std::strlen(name)), name,
                       static_cast<int32_t>(std::strlen(value)), value);
    };
    add("USER_PATH", "C:/USERS/OWNER");
    add("ODD", "A(B*|C]");
    add("EMPTY", "");
    add("A", "\xC3\xA9\xE2\x82\xAC");
  }
  PatternAutomaton* nfa =
      PatternCompile(text, static_cast<int32_t>(pattern_length), macros, nullptr);
  PatternMacrosFree(macros);
  if (!nfa) return 0;

  std::vector<int32_t> answers;
  for (const std::string& s : strings)
    answers.push_back(PatternMatchAutomaton(nfa, s.data(), static_cast<int32_t>(s.size())));

  // A small budget keeps every input quick; a refusal must leave the automaton whole.
  const PatternDeterminizeLimits limits = {400, 4 << 20, 0};
  PatternAutomaton* dfa = PatternClone(nfa);
  if (PatternDeterminize(dfa, 1, nullptr, &limits)) {
    PatternMatcher* determinised = TableOf(dfa);
    PatternMinimize(dfa);
    PatternMatcher* minimised = TableOf(dfa);
    for (size_t i = 0; i < strings.size(); ++i) {
      const std::string& s = strings[i];
      const auto n = static_cast<int32_t>(s.size());
      Expect(answers[i], PatternMatch(determinised, s.data(), n), "determinised table", s);
      Expect(answers[i], PatternMatch(minimised, s.data(), n), "minimised table", s);
    }
    PatternMatcherFree(determinised);
    PatternMatcherFree(minimised);
  } else {
    for (size_t i = 0; i < strings.size(); ++i)
      Expect(answers[i],
             PatternMatchAutomaton(dfa, strings[i].data(), static_cast<int32_t>(strings[i].size())),
             "refused determinisation", strings[i]);
  }
  PatternFree(dfa);
  PatternFree(nfa);
  return 0;
}
