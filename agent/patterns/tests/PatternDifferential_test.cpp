// The engine against RE2 on their common ground: literals, sets and negated sets
// (ASCII and UTF-8, ranges), *, +, ?, | and groups. Random patterns and random
// well-formed UTF-8 strings without NUL; the automaton, its determinised table and
// its minimised table must all answer as RE2 does. NV_PATTERN_SEED picks another seed.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "agent/patterns/tests/PatternTestSupport.h"

using namespace pattest;

namespace {

// Characters of patterns; é è and € ₤ share leading bytes, which negated sets must handle.
const std::vector<std::string> kChars = {"a",
                                         "b",
                                         "c",
                                         "/",
                                         ".",
                                         ":",
                                         "\xC3\xA9",
                                         "\xC3\xA8",
                                         "\xE2\x82\xAC",
                                         "\xE2\x82\xA4",
                                         "\xF0\x9F\x98\x80"};
// Further characters that only strings use.
const std::vector<std::string> kOther = {
    "d", "Z", "0", "\xC3\xAA", "\xE4\xB8\xAD", "\xF0\x9F\x98\x81", "\xE2\x82\xA8"};
// The ranges overlap one another and the listed characters. '/' to ':' spans all digits as well as
// both ends, so members often appear both singly and within a range.
const std::pair<char, char> kRanges[] = {{'a', 'c'}, {'b', 'd'}, {'/', ':'}, {'0', '9'}};

// The fixed default makes runs repeatable. The variable is read as a decimal number, and text that
// does not start with one gives seed 0.
uint32_t Seed() {
  const char* env = std::getenv("NV_PATTERN_SEED");
  return env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261214u;
}

// One node of a random pattern. Literals and sets use chars, and range counts only when hasRange
// is true. Groups and the three repetitions have exactly one kid; sequences and alternations have
// one or more.
struct Node {
  enum Kind { kLiteral, kSet, kNotSet, kGroup, kStar, kPlus, kOptional, kSequence, kAlternation };
  Kind kind;
  std::vector<std::string> chars;  // literal characters, or set members
  bool hasRange = false;
  std::pair<char, char> range;
  std::vector<Node> kids;
};

// Builds random pattern trees and strings to try on them. Both draw from the same random engine,
// so adding, removing or reordering a draw changes everything generated after it for a given seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  const std::string& AnyChar() {
    // One draw in four takes a character that no pattern lists singly. The others come from the
    // pattern characters, so that random strings have a fair chance of matching.
    return Pick(4) == 0 ? kOther[Pick(static_cast<int>(kOther.size()))]
                        : kChars[Pick(static_cast<int>(kChars.size()))];
  }

  Node Alternation(int depth) {
    Node n{Node::kAlternation, {}, false, {}, {}};
    // Two times in three there is a single branch, otherwise one to three. The depth passes
    // through unchanged; only a group in Atom lowers it.
    const int count = 1 + (Pick(3) == 0 ? Pick(3) : 0);
    for (int i = 0; i < count; ++i) n.kids.push_back(Sequence(depth));
    return n;
  }

  // Builds a string the tree accepts by walking it and choosing a branch, a member or a repeat
  // count at random. This gives the tests matching strings that purely random ones would seldom
  // hit.
  std::string Sample(const Node& n) {
    switch (n.kind) {
      case Node::kLiteral: {
        std::string s;
        for (const auto& c : n.chars) s += c;
        return s;
      }
      case Node::kSet: {
        // The range counts as one more choice after the listed members: with two members and a
        // range, k is 0 to 2 and 2 means the range. Atom never makes a plain set empty, so there
        // is at least one choice.
        const int choices = static_cast<int>(n.chars.size()) + (n.hasRange ? 1 : 0);
        const int k = Pick(choices);
        if (k < static_cast<int>(n.chars.size())) return n.chars[k];
        // Both ends of the range can be drawn: for 'a' to 'c' the offset is 0 to 2.
        return std::string(
            1, static_cast<char>(n.range.first + Pick(n.range.second - n.range.first + 1)));
      }
      case Node::kNotSet:
        for (int tries = 0; tries < 20; ++tries) {
          const std::string& c = AnyChar();
          if (!InSet(n, c)) return c;
        }
        // This character is in no pattern list and, having three bytes, in no range. It is
        // therefore outside every generated set, and the sample stays valid even after 20 failed
        // tries.
        return "\xE4\xB8\xAD";
      case Node::kGroup:
        return Sample(n.kids[0]);
      case Node::kStar:
      case Node::kPlus:
      case Node::kOptional: {
        // Star repeats 0 to 2 times, plus 1 or 2 times, and optional 0 or 1 time. Each round
        // samples the kid anew, so the rounds may differ.
        int times = Pick(3);
        if (n.kind == Node::kPlus) times = 1 + Pick(2);
        if (n.kind == Node::kOptional) times = Pick(2);
        std::string s;
        for (int i = 0; i < times; ++i) s += Sample(n.kids[0]);
        return s;
      }
      case Node::kSequence: {
        std::string s;
        for (const auto& k : n.kids) s += Sample(k);
        return s;
      }
      case Node::kAlternation:
        return Sample(n.kids[Pick(static_cast<int>(n.kids.size()))]);
    }
    return {};
  }

  std::string RandomString() {
    std::string s;
    for (int i = Pick(7); i > 0; --i) s += AnyChar();
    return s;
  }

  // A sampled string with one character changed, dropped or added.
  std::string Mutate(std::string s) {
    const std::string c = AnyChar();
    if (s.empty() || Pick(2) == 0) return s + c;
    // The offset is limited to the length because substr throws beyond the end: for a one-byte
    // string and an offset of 2, the result is just c.
    return c + s.substr(std::min<size_t>(s.size(), 1 + Pick(2)));
  }

 private:
  static bool InSet(const Node& n, const std::string& c) {
    if (std::find(n.chars.begin(), n.chars.end(), c) != n.chars.end()) return true;
    // The ranges are ASCII, so a character of several bytes is never inside one; the size check
    // keeps its lead byte from being compared.
    return n.hasRange && c.size() == 1 && c[0] >= n.range.first && c[0] <= n.range.second;
  }

  Node Sequence(int depth) {
    Node n{Node::kSequence, {}, false, {}, {}};
    const int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) n.kids.push_back(Factor(depth));
    return n;
  }

  Node Factor(int depth) {
    Node n = Atom(depth);
    // One factor in five gets two postfixes; the rest get one or none with equal odds. Each pass
    // wraps the node built so far, so the last postfix added is the outermost, as in "a*+".
    for (int i = Pick(5) == 0 ? 2 : (Pick(2) ? 1 : 0); i > 0; --i) {
      static const Node::Kind kPost[] = {Node::kStar, Node::kPlus, Node::kOptional};
      n = Node{kPost[Pick(3)], {}, false, {}, {std::move(n)}};
    }
    return n;
  }

  Node Atom(int depth) {
    // Choice 3, a group, exists only while depth is above 0, and each group passes on one less.
    // That ends the recursion: starting from 2, groups nest at most two deep.
    const int k = Pick(depth > 0 ? 4 : 3);
    if (k == 3) return Node{Node::kGroup, {}, false, {}, {Alternation(depth - 1)}};
    if (k == 0) {
      Node n{Node::kLiteral, {}, false, {}, {}};
      for (int i = 1 + Pick(3); i > 0; --i)
        n.chars.push_back(kChars[Pick(static_cast<int>(kChars.size()))]);
      return n;
    }
    Node n{k == 1 ? Node::kSet : Node::kNotSet, {}, false, {}, {}};
    if (Pick(3) == 0) {
      n.hasRange = true;
      n.range = kRanges[Pick(4)];
    }
    // A plain set without a range gets 1 to 4 members, since the engine refuses "[]" and Sample
    // needs something to pick. Other sets get 0 to 3, so the negated set with nothing listed,
    // "[^]", does occur.
    for (int i = Pick(4) + (n.kind == Node::kSet && !n.hasRange ? 1 : 0); i > 0; --i)
      n.chars.push_back(kChars[Pick(static_cast<int>(kChars.size()))]);
    return n;
  }

  std::mt19937 rng_;
};

// The pattern in the engine's syntax; factors are kept apart by blanks so that
// adjacent literals stay separate tokens.
std::string Ours(const Node& n) {
  switch (n.kind) {
    case Node::kLiteral: {
      std::string s;
      // None of the characters in kChars has a meaning of its own in the engine's syntax, the dot
      // included, so nothing is escaped here or in the sets.
      for (const auto& c : n.chars) s += c;
      return s;
    }
    case Node::kSet:
    case Node::kNotSet: {
      std::string s = n.kind == Node::kNotSet ? "[^" : "[";
      if (n.hasRange) s += std::string{n.range.first, '-', n.range.second};
      for (const auto& c : n.chars) s += c;
      return s + "]";
    }
    case Node::kGroup:
      return "(" + Ours(n.kids[0]) + ")";
    case Node::kStar:
      return Ours(n.kids[0]) + "*";
    case Node::kPlus:
      return Ours(n.kids[0]) + "+";
    case Node::kOptional:
      return Ours(n.kids[0]) + "?";
    case Node::kSequence: {
      std::string s;
      for (const auto& k : n.kids) s += (s.empty() ? "" : " ") + Ours(k);
      return s;
    }
    case Node::kAlternation: {
      std::string s;
      // No parentheses are needed around the branches: an alternation is either the root or the
      // kid of a group, which writes its own.
      for (const auto& k : n.kids) s += (s.empty() ? "" : "|") + Ours(k);
      return s;
    }
  }
  return {};
}

// The same pattern for RE2: every literal and repetition in a group of its own, so
// that a postfix applies to the whole literal and postfixes may be doubled.
std::string Theirs(const Node& n) {
  switch (n.kind) {
    case Node::kLiteral: {
      std::string s;
      // A bare dot would match any character in RE2, while for the engine it is a literal.
      for (const auto& c : n.chars) s += c == "." ? "\\." : c;
      return "(?:" + s + ")";
    }
    case Node::kSet:
    case Node::kNotSet: {
      // RE2 takes a "]" right after "[^" as a member, so "[^]" has to be written differently. The
      // s flag lets the dot match a newline too, as a set that excludes nothing must.
      if (n.kind == Node::kNotSet && n.chars.empty() && !n.hasRange) return "(?s:.)";
      std::string s = n.kind == Node::kNotSet ? "[^" : "[";
      if (n.hasRange) s += std::string{n.range.first, '-', n.range.second};
      for (const auto& c : n.chars) s += c == "." ? "\\." : c;
      return s + "]";
    }
    case Node::kGroup:
      return "(?:" + Theirs(n.kids[0]) + ")";
    case Node::kStar:
      return "(?:" + Theirs(n.kids[0]) + ")*";
    case Node::kPlus:
      return "(?:" + Theirs(n.kids[0]) + ")+";
    case Node::kOptional:
      return "(?:" + Theirs(n.kids[0]) + ")?";
    case Node::kSequence: {
      std::string s;
      // No separator is needed, because each literal and repetition already stands in its own
      // group and a postfix cannot reach past it.
      for (const auto& k : n.kids) s += Theirs(k);
      return s;
    }
    case Node::kAlternation: {
      std::string s;
      for (const auto& k : n.kids) s += (s.empty() ? "" : "|") + Theirs(k);
      return "(?:" + s + ")";
    }
  }
  return {};
}

// Gives the empty string, four samples of each tree with a mutated copy of each, and six random
// strings: 15 for one tree. Samples mostly test acceptance, mutations the near misses.
std::vector<std::string> Strings(Generator& g, const std::vector<Node>& trees) {
  std::vector<std::string> out = {""};
  for (const Node& t : trees) {
    for (int i = 0; i < 4; ++i) {
      std::string s = g.Sample(t);
      // The mutated copy must be made first, as the next line moves s away.
      out.push_back(g.Mutate(s));
      out.push_back(std::move(s));
    }
  }
  for (int i = 0; i < 6; ++i) out.push_back(g.RandomString());
  return out;
}

}  // namespace

TEST(PatternDifferential, SinglePatternsMatchAsRE2FullMatch) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator g(seed);
  int checked = 0;
  for (int round = 0; round < 1500; ++round) {
    const Node tree = g.Alternation(2);
    const std::string ours = Ours(tree), theirs = Theirs(tree);
    SCOPED_TRACE("pattern " + ours + "  RE2 " + theirs);
    RE2 re(theirs);
    ASSERT_TRUE(re.ok()) << re.error();
    Chain chain(Compile(ours));
    ASSERT_TRUE(chain.ok());
    for (const std::string& s : Strings(g, {tree})) {
      // An untagged pattern accepts with tag 0, so a full match in RE2 corresponds to 0 and
      // anything else to -1.
      const int32_t expected = RE2::FullMatch(s, re) ? 0 : -1;
      ASSERT_EQ(expected, MatchNfa(chain.nfa.get(), s)) << "string " << s;
      ASSERT_EQ(expected, Match(chain.determinised.get(), s)) << "string " << s;
      ASSERT_EQ(expected, Match(chain.minimised.get(), s)) << "string " << s;
      ++checked;
    }
  }
  // A complete run checks 1500 rounds of 15 strings, 22500 in all. The bound guards against a test
  // that passes because it generated too little.
  EXPECT_GT(checked, 10000);
}

TEST(PatternDifferential, CombinedPatternsGiveTheLowestTagOfRE2Set) {
  // A seed one higher gives this test other patterns than the previous one while still following
  // NV_PATTERN_SEED.
  const uint32_t seed = Seed() + 1;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator g(seed);
  for (int round = 0; round < 300; ++round) {
    std::vector<Node> trees;
    // Anchoring at both ends makes the set match whole strings, as the engine does.
    RE2::Set set(RE2::Options(), RE2::ANCHOR_BOTH);
    Automaton all;
    std::string shown;
    const int count = 2 + g.Pick(4);
    for (int i = 0; i < count; ++i) {
      trees.push_back(g.Alternation(1));
      const std::string ours = Ours(trees.back());
      shown += " [" + std::to_string(i + 1) + "] " + ours;
      // RE2 numbers the patterns of a set from 0 in the order added. The check ties that number to
      // i, because the expected tag is later computed as index + 1.
      ASSERT_EQ(i, set.Add(Theirs(trees.back()), nullptr));
      Automaton one = Compile(ours);
      ASSERT_TRUE(one) << ours;
      PatternSetTag(one.get(), i + 1);
      // The first pattern is handed over as it is; each later one is combined on the right. The
      // combination is built before reset frees the previous automaton, and one frees its own
      // operand at the end of the round.
      all.reset(all ? PatternCombine(all.get(), one.get(), kPatternAlternate) : one.release());
    }
    // The set has to be compiled after the last Add and before the first Match.
    ASSERT_TRUE(set.Compile());
    SCOPED_TRACE("patterns" + shown);
    Chain chain(std::move(all));
    ASSERT_TRUE(chain.ok());
    for (const std::string& s : Strings(g, trees)) {
      std::vector<int> hits;
      set.Match(s, &hits);
      // RE2 reports every matching pattern in no promised order, so the smallest index is searched
      // for. With hits 2 and 0 the expected tag is 0 + 1 = 1.
      const int32_t expected = hits.empty() ? -1 : *std::min_element(hits.begin(), hits.end()) + 1;
      ASSERT_EQ(expected, MatchNfa(chain.nfa.get(), s)) << "string " << s;
      ASSERT_EQ(expected, Match(chain.determinised.get(), s)) << "string " << s;
      ASSERT_EQ(expected, Match(chain.minimised.get(), s)) << "string " << s;
    }
  }
}
