/*
 * Turns the text of a pattern into a byte automaton in two passes. A recursive-descent parser
 * reads one token ahead and leaves finished subtrees on a node stack, and PatternBuild then walks
 * the resulting tree from the leaves up, joining the automata of its children. The scanner swaps a
 * literal for a macro's value before the parser sees it, so macros must be added before the
 * compilation that uses them. Parser functions return 1 or 0 and record the first error in the
 * shared parser state, from which PatternCompile hands it to the caller.
 */
#include "agent/patterns/PatternCompiler.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The copy carries its own closing NUL, but the stored length is what counts, since the bytes may
// hold NULs themselves. A length of 0 gives an empty string rather than null, so null means only
// that memory ran out.
char* CopyBytes(const char* bytes, int32_t length) {
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) return nullptr;
  if (length > 0) std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// Also takes a half-filled record: calloc zeroed its pointers, and freeing null does nothing.
void ReleaseMacro(void* record) {
  auto* m = static_cast<PatternMacro*>(record);
  std::free(m->name);
  std::free(m->value);
  std::free(m);
}

}  // namespace

PatternMacros* PatternMacrosNew() { return PatternListNew(ReleaseMacro); }

// Copies name and value, so the caller keeps its own buffers. Invalid arguments or lack of memory
// leave the list as it was, without a report.
void PatternMacrosAdd(PatternMacros* macros, int32_t nameLength, const char* name,
                      int32_t valueLength, const char* value) {
  if (!macros || nameLength < 0 || valueLength < 0 || (nameLength && !name) ||
      (valueLength && !value))
    return;
  auto* m = static_cast<PatternMacro*>(std::calloc(1, sizeof(PatternMacro)));
  if (!m) return;
  m->nameLength = nameLength;
  m->valueLength = valueLength;
  m->name = CopyBytes(name, nameLength);
  m->value = CopyBytes(value, valueLength);
  // Until the append succeeds the record belongs to this function, which must release it on each
  // failure.
  if (!m->name || !m->value || !PatternListAppend(macros, m)) ReleaseMacro(m);
}

void PatternMacrosFree(PatternMacros* macros) { PatternListFree(macros); }

// Copies the text. The operation code is not checked here; an unknown one makes PatternLeaf return
// null during the build.
PatternNode* PatternNodeNewLeaf(int32_t op, const char* text, int32_t length) {
  if (length < 0 || (length > 0 && !text)) return nullptr;
  auto* node = static_cast<PatternNode*>(std::calloc(1, sizeof(PatternNode)));
  if (!node) return nullptr;
  node->kind = kPatternNodeLeaf;
  node->op = op;
  node->length = length;
  node->text = CopyBytes(text, length);
  if (!node->text) {
    std::free(node);
    return nullptr;
  }
  return node;
}

// Takes ownership of the child only on success; when null comes back the caller still has to free
// it.
PatternNode* PatternNodeNewUnary(int32_t op, PatternNode* child) {
  auto* node = static_cast<PatternNode*>(std::calloc(1, sizeof(PatternNode)));
  if (!node) return nullptr;
  node->kind = kPatternNodeUnary;
  node->op = op;
  node->left = child;
  return node;
}

PatternNode* PatternNodeNewBinary(int32_t op, PatternNode* left, PatternNode* right) {
  auto* node = static_cast<PatternNode*>(std::calloc(1, sizeof(PatternNode)));
  if (!node) return nullptr;
  node->kind = kPatternNodeBinary;
  node->op = op;
  node->left = left;
  node->right = right;
  return node;
}

void PatternNodeFree(PatternNode* node) {
  // Without recursion: a long sequence makes a deep left-leaning tree.
  std::vector<PatternNode*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    PatternNode* n = pending.back();
    pending.pop_back();
    // The children are noted before the node is freed, as its pointers are gone afterwards.
    if (n->left) pending.push_back(n->left);
    if (n->right) pending.push_back(n->right);
    std::free(n->text);
    std::free(n);
  }
}

// Returns a new automaton owned by the caller and leaves the tree alone. A null node, an unknown
// kind or operation, or a failed construction gives null. The flag in a work entry tells whether
// the children of that node have been scheduled already.
PatternAutomaton* PatternBuild(const PatternNode* node) {
  // Post-order walk with explicit stacks, so that the depth of the tree never
  // reaches the depth of the call stack.
  std::vector<std::pair<const PatternNode*, bool>> work;
  // Automata finished but not yet used by a parent; each one here is owned by this function.
  std::vector<PatternAutomaton*> built;
  work.emplace_back(node, false);
  bool ok = true;
  while (ok && !work.empty()) {
    auto [n, children_done] = work.back();
    work.pop_back();
    if (!n) {
      ok = false;
    } else if (n->kind == kPatternNodeLeaf) {
      PatternAutomaton* leaf = PatternLeaf(n->text, n->length, n->op);
      if (leaf) built.push_back(leaf);
      ok = leaf != nullptr;
    } else if (n->kind != kPatternNodeUnary && n->kind != kPatternNodeBinary) {
      ok = false;
    } else if (!children_done) {
      // The node goes back below its children, so it comes up again once they are built. The right
      // child is pushed before the left, so the left is built first. For "a|b" the stack of
      // results holds a, then b.
      work.emplace_back(n, true);
      if (n->kind == kPatternNodeBinary) work.emplace_back(n->right, false);
      work.emplace_back(n->left, false);
    } else if (n->kind == kPatternNodeUnary) {
      PatternAutomaton* child = built.back();
      built.pop_back();
      PatternAutomaton* result = PatternRepeat(child, n->op);
      PatternFree(child);
      if (result) built.push_back(result);
      ok = result != nullptr;
    } else {
      // The right operand was built last and so lies on top; swapping the two pops would turn
      // "(a)(b)" into b followed by a.
      PatternAutomaton* right = built.back();
      built.pop_back();
      PatternAutomaton* left = built.back();
      built.pop_back();
      PatternAutomaton* result = PatternCombine(left, right, n->op);
      // The constructions return new automata and leave their inputs alone, so the operands are
      // freed whether or not the result exists.
      PatternFree(left);
      PatternFree(right);
      if (result) built.push_back(result);
      ok = result != nullptr;
    }
  }
  if (!ok || built.size() != 1) {
    for (PatternAutomaton* a : built) PatternFree(a);
    return nullptr;
  }
  return built.front();
}

namespace {

enum Token : int32_t {
  kLiteral = 1,
  kOpen = 2,
  kClose = 3,
  kSetOpen = 4,
  kSetClose = 5,
  kStar = 6,
  kPlus = 7,
  kQuestion = 8,
  kBar = 9,
  kEnd = 10,
};

// The state of one compilation. The text is read in place and the buffers grow, so
// no length of pattern, literal, macro value or set is too long for them.
struct PatternParser {
  std::vector<PatternNode*> stack;
  int32_t position = 0;
  int32_t length = 0;
  const char* text = nullptr;
  int32_t token = 0;
  std::string literal;
  int32_t error = kPatternErrorNone;
  const PatternMacros* macros = nullptr;
  int32_t depth = 0;  // groups open around the current position
  int32_t nodes = 0;  // nodes made so far

  ~PatternParser() {
    // Frees the tree after a successful build too, and whatever subtrees a failed parse left
    // behind.
    for (PatternNode* n : stack) PatternNodeFree(n);
  }

  int Fail(int32_t code) {
    // The first error wins, so a caller further up cannot hide the original cause.
    if (error == kPatternErrorNone) error = code;
    return 0;
  }
  // Takes the node onto the stack; 0 (node freed) past the node limit or without memory.
  int Push(PatternNode* node) {
    if (!node) return Fail(kPatternErrorNoMemory);
    // Inner nodes count as well: "(a)(b)" takes three, two leaves and the concatenation.
    if (++nodes > kPatternMaxNodes) {
      PatternNodeFree(node);
      return Fail(kPatternErrorTooComplex);
    }
    stack.push_back(node);
    return 1;
  }
  PatternNode* Pop() {
    if (stack.empty()) return nullptr;
    PatternNode* n = stack.back();
    stack.pop_back();
    return n;
  }
  // Replaces the top node (or the two top nodes) by a node made around them.
  int PushUnary(int32_t op) {
    PatternNode* child = Pop();
    PatternNode* node = PatternNodeNewUnary(op, child);
    // The popped child is no longer on the stack, so the destructor would not reach it.
    if (!node) PatternNodeFree(child);
    return Push(node);
  }
  int PushBinary(int32_t op) {
    PatternNode* right = Pop();
    PatternNode* left = Pop();
    PatternNode* node = PatternNodeNewBinary(op, left, right);
    if (!node) {
      PatternNodeFree(left);
      PatternNodeFree(right);
    }
    return Push(node);
  }
};

bool IsDelimiter(char c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '*' || c == '+' || c == '?' ||
         c == '|' || c == ' ' || c == '\t';
}

// Replaces the literal by the value of the first macro whose name equals all of it. The value is
// taken as plain bytes and not scanned again, so a "*" inside it is an ordinary character. A
// literal without a macro stays as it is.
int PatternExpandMacro(PatternParser& p) {
  if (!p.macros) return 1;
  for (int32_t i = 0; i < p.macros->count; ++i) {
    const auto* m = static_cast<const PatternMacro*>(p.macros->slots[i]);
    if (static_cast<size_t>(m->nameLength) == p.literal.size() &&
        std::memcmp(m->name, p.literal.data(), p.literal.size()) == 0) {
      p.literal.assign(m->value, m->valueLength);
      return 1;
    }
  }
  return 1;
}

// Leaves the next token in the parser and the position just behind it. A run of ordinary
// characters is one literal, so the star in "ab*" repeats "ab", not just "b". Blanks only
// separate: "a b" gives two literals, which the sequence rule joins.
int PatternScanToken(PatternParser& p) {
  while (p.position < p.length && (p.text[p.position] == ' ' || p.text[p.position] == '\t'))
    ++p.position;
  if (p.position >= p.length) {
    p.token = kEnd;
    return 1;
  }
  p.literal.clear();
  switch (p.text[p.position]) {
    case '(':
      p.token = kOpen;
      break;
    case ')':
      p.token = kClose;
      break;
    case '[':
      p.token = kSetOpen;
      break;
    case ']':
      p.token = kSetClose;
      break;
    case '*':
      p.token = kStar;
      break;
    case '+':
      p.token = kPlus;
      break;
    case '?':
      p.token = kQuestion;
      break;
    case '|':
      p.token = kBar;
      break;
    default:
      p.token = kLiteral;
      break;
  }
  if (p.token != kLiteral) {
    ++p.position;
    return 1;
  }
  while (p.position < p.length && !IsDelimiter(p.text[p.position])) {
    if (p.text[p.position] == '\\') {
      // The escaped byte is taken as it stands, which is how a delimiter or blank gets into a
      // literal.
      if (p.position + 1 >= p.length) return p.Fail(kPatternErrorTrailingEscape);
      p.literal.push_back(p.text[p.position + 1]);
      p.position += 2;
    } else {
      p.literal.push_back(p.text[p.position++]);
    }
  }
  return PatternExpandMacro(p);
}

int PatternParseAlternation(PatternParser& p);

// The member bytes of a set: ranges "x-y" of bytes below 0x80 are expanded; a "-"
// first or last is a member.
int SetMembers(PatternParser& p, std::string& members, bool& negated) {
  const std::string& t = p.literal;
  negated = !t.empty() && t[0] == '^';
  // The first byte is added here so that the loop can start at 1 and t[j - 1] exists for a range.
  // When negated, index 0 holds the "^", which is no member.
  if (!t.empty() && !negated) members.push_back(t[0]);
  for (size_t j = 1; j < t.size();) {
    if (t[j] == '-' && j + 1 < t.size()) {
      const auto before = static_cast<unsigned char>(t[j - 1]);
      const auto after = static_cast<unsigned char>(t[j + 1]);
      if (before >= 0x80 || after >= 0x80) return p.Fail(kPatternErrorRangeByte);
      // The lower end was added already, so the range starts one above it: "a-d" adds b, c and d
      // after a. A range whose upper end is below its start adds nothing.
      for (unsigned c = before + 1u; c <= after; ++c) members.push_back(static_cast<char>(c));
      j += 2;
    } else {
      members.push_back(t[j++]);
    }
  }
  return 1;
}

int PatternParseAtom(PatternParser& p) {
  switch (p.token) {
    case kLiteral:
      // The node copies the literal before the next scan clears it, so the push must come first.
      return p.Push(PatternNodeNewLeaf(kPatternLiteral, p.literal.data(),
                                       static_cast<int32_t>(p.literal.size()))) &&
             PatternScanToken(p);
    case kOpen:
      // Each open group adds a round of recursive calls, so this limit bounds the use of the call
      // stack.
      if (p.depth >= kPatternMaxNesting) return p.Fail(kPatternErrorTooComplex);
      ++p.depth;
      if (!PatternScanToken(p) || !PatternParseAlternation(p)) return 0;
      --p.depth;
      if (p.token != kClose) return p.Fail(kPatternErrorGroupOpen);
      return PatternScanToken(p);
    case kSetOpen: {
      if (!PatternScanToken(p)) return 0;
      if (p.token != kLiteral) return 0;
      std::string members;
      bool negated = false;
      if (!SetMembers(p, members, negated)) return 0;
      if (members.size() > static_cast<size_t>(INT32_MAX)) return p.Fail(kPatternErrorTooComplex);
      if (!p.Push(PatternNodeNewLeaf(negated ? kPatternAnyBut : kPatternAnyOf, members.data(),
                                     static_cast<int32_t>(members.size()))) ||
          !PatternScanToken(p))
        return 0;
      if (p.token != kSetClose) return p.Fail(kPatternErrorSetOpen);
      return PatternScanToken(p);
    }
    default:
      return p.Fail(kPatternErrorAtomExpected);
  }
}

// Postfix operators bind tightest and wrap what stands before them in order: "a+?" becomes
// optional(plus(a)).
int PatternParseFactor(PatternParser& p) {
  if (!PatternParseAtom(p)) return 0;
  while (p.token == kStar || p.token == kPlus || p.token == kQuestion) {
    const int32_t op = p.token == kStar   ? kPatternStar
                       : p.token == kPlus ? kPatternPlus
                                          : kPatternOptional;
    if (!PatternScanToken(p) || !p.PushUnary(op)) return 0;
  }
  return 1;
}

// Neighbouring factors are joined from the left, so "(a)(b)(c)" becomes concatenate(concatenate(a,
// b), c).
int PatternParseSequence(PatternParser& p) {
  if (!PatternParseFactor(p)) return 0;
  while (p.token == kLiteral || p.token == kOpen || p.token == kSetOpen) {
    if (!PatternParseFactor(p) || !p.PushBinary(kPatternConcatenate)) return 0;
  }
  return 1;
}

// The loosest binding: "ab|cd*" is either "ab" or any number of "cd". On success the current token
// is the first one that does not belong to the alternation, which the caller checks.
int PatternParseAlternation(PatternParser& p) {
  if (!PatternParseSequence(p)) return 0;
  while (p.token == kBar) {
    if (!PatternScanToken(p) || !PatternParseSequence(p) || !p.PushBinary(kPatternAlternate))
      return 0;
  }
  return 1;
}

}  // namespace

// The caller owns the automaton returned and may pass null for the macros or the error.
PatternAutomaton* PatternCompile(const char* text, int32_t length, const PatternMacros* macros,
                                 int32_t* error) {
  if (error) *error = kPatternErrorNone;
  if (length < 0 || (length > 0 && !text)) {
    if (error) *error = kPatternErrorAtomExpected;
    return nullptr;
  }
  PatternParser p;
  p.text = text;
  p.length = length;
  p.macros = macros;
  PatternAutomaton* result = nullptr;
  // An empty pattern fails in the atom rule, as the end token starts no atom.
  if (PatternScanToken(p) && PatternParseAlternation(p) && p.token == kEnd && p.stack.size() == 1) {
    result = PatternBuild(p.stack.front());
    // The build reports no cause of its own, so each failure there is given this code.
    if (!result) p.Fail(kPatternErrorNoMemory);
  }
  if (error) *error = p.error;
  return result;
}
