/*
 * Turns registry text files into a list of changes, writes such a list to the registry hives, and
 * exports a key's tree as the same text format. Parse decodes the bytes, joins continued lines and
 * checks each one, so a file with an error yields no changes rather than some of them. Apply takes
 * that list in file order, with every hive it touches locked and in a write transaction before the
 * first change is made. Export goes the other way, under the hive's lock, and picks spellings that
 * the reading helpers here accept. Errors in the file or while applying it carry a line number,
 * counted from 1.
 */
#include "platform/RegFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Folders.h"
#include "platform/RegistryHive.h"
#include "platform/Utf.h"

namespace plat {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Line feeds are not stripped: callers pass text already split into lines. The carriage return is,
// so the tail of a Windows line ending does not count as content.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Why the registry of `root` could not be opened, naming its file. A file
// whose folder under PLAT_ROOT could not be made (PLAT_ROOT a file, or in a
// folder this user may not write) says so, and what to set.
std::string NotOpened(RegRoot root, Result result) {
  // errno is read right after the stat that ends the condition below; a call put between the two
  // could replace the reason. The hint about PLAT_ROOT is given only when the hive's file lies
  // beneath that root and its folder cannot be looked up.
  const std::string file = detail::Hive::PathForRoot(root);
  std::string why = ResultText(result);
  const std::string machine = Folders::Root();
  struct stat st {};
  const std::string folder = file.substr(0, file.rfind('/'));
  if (!machine.empty() && file.rfind(machine + "/", 0) == 0 && ::stat(folder.c_str(), &st) != 0) {
    const bool notAFolder = errno == ENOTDIR;
    if (notAFolder) why = "a part of the path is not a folder";
    if (notAFolder || result == kAccessDenied)
      why += " (set PLAT_ROOT to a folder this user may write)";
  }
  return "cannot open the registry of " + RegRootName(root) +
         (file.empty() ? "" : " (" + file + ")") + ": " + why;
}

std::string LineError(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

int LineAt(std::string_view text, size_t offset) {
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// A file's text as UTF-8: a UTF-8 BOM is dropped, UTF-16LE with a BOM is
// converted. Text that is not well-formed is refused with its line, never
// imported as replacement characters.
bool Decode(std::string_view raw, std::string& text, std::string& error) {
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF &&
      static_cast<uint8_t>(raw[1]) == 0xFE) {
    // Read as single bytes, so neither the alignment of the buffer nor the byte order of the
    // machine matters.
    const auto* units = reinterpret_cast<const uint8_t*>(raw.data()) + 2;
    size_t bad = 0;
    if (Utf16LeToUtf8Strict(units, raw.size() - 2, text, bad)) return true;
    // `bad` counts 16-bit units, not bytes, hence the doubled index. A line feed is the pair 0A
    // 00; testing the low byte alone would also count characters such as U+010A.
    int line = 1;
    for (size_t i = 0; i < bad; ++i)
      if (units[2 * i] == '\n' && units[2 * i + 1] == 0) ++line;
    error = LineError(line, "invalid UTF-16 (an unpaired surrogate or a cut character)");
    return false;
  }
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  // The offset refers to the view after the BOM was removed, and LineAt is given that same view,
  // so the two agree.
  if (size_t bad = InvalidUtf8At(raw); bad != std::string_view::npos) {
    error = LineError(LineAt(raw, bad), "invalid UTF-8");
    return false;
  }
  text.assign(raw);
  return true;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  // Fails on a missing closing quote, on a backslash at the very end and on an escape other than
  // \\, \", \n, \r and \0. On failure `out` holds what was read so far. What follows the closing
  // quote is left to the caller, who finds it at `pos`.
  out.clear();
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos >= s.size()) return false;
      char n = s[pos++];
      if (n == '\\' || n == '"')
        out += n;
      else if (n == 'n')
        out += '\n';
      else if (n == 'r')
        out += '\r';
      else if (n == '0')
        out += '\0';
      else
        return false;
    } else {
      out += c;
    }
  }
  return false;
}

// Reads one or two hex digits between commas, with blanks dropped wherever they stand. An empty
// list is valid and gives no bytes, which is how an empty binary value is written.
bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  std::string body;
  for (char c : s)
    if (c != ' ' && c != '\t') body += c;
  if (body.empty()) return true;
  size_t pos = 0;
  // The bound includes the end of the text so that a trailing comma is caught: for "01," the
  // second round starts at 3, finds an empty item and fails.
  while (pos <= body.size()) {
    size_t comma = body.find(',', pos);
    std::string item =
        body.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.empty() || item.size() > 2) return false;
    unsigned v = 0;
    for (char c : item) {
      int d = std::isxdigit(static_cast<unsigned char>(c))
                  ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                 : (std::tolower(c) - 'a' + 10))
                  : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<uint8_t>(v));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

// With at most 8 digits the value fits 32 bits, so the shift by 16 for each digit cannot overflow;
// both callers here pass 8. "1f" gives 1 * 16 + 15 = 31. `v` may be left half built when a later
// character is refused.
bool ParseHexNumber(std::string_view s, uint32_t& v, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return false;
  v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                           ? c - '0'
                                           : std::tolower(c) - 'a' + 10);
  }
  return true;
}

// Text is stored as UTF-16LE with its terminating zero unit: "A" becomes 41 00 00 00. QuotableText
// expects that same ending when the value is written out again.
std::vector<uint8_t> TextData(const std::string& s) {
  std::vector<uint8_t> d = Utf8ToUtf16Le(s);
  d.push_back(0);
  d.push_back(0);
  return d;
}

// Parses the part after '=' of a value line.
bool ParseData(const std::string& form, RegFile::Change& c, std::string& why) {
  // A bare "-" after the equals sign removes the value. It has to be tested before the other
  // forms, since it carries no type or data.
  if (form == "-") {
    c.kind = RegFile::Change::kDeleteValue;
    return true;
  }
  c.kind = RegFile::Change::kSetValue;
  if (!form.empty() && form[0] == '"') {
    size_t pos = 0;
    std::string text;
    // Only blanks may follow the closing quote; anything else makes the whole value malformed
    // instead of being dropped.
    if (!ReadQuoted(form, pos, text) || !Trim(form.substr(pos)).empty()) {
      why = "malformed text value";
      return false;
    }
    c.type = kRegSz;
    c.data = TextData(text);
    return true;
  }
  if (form.rfind("dword:", 0) == 0) {
    uint32_t v = 0;
    if (!ParseHexNumber(Trim(form.substr(6)), v, 8)) {
      why = "malformed dword value (expected up to 8 hex digits)";
      return false;
    }
    c.type = kRegDword;
    // Stored least significant byte first whatever the machine's own order: dword:1f becomes 1f 00
    // 00 00.
    c.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (form.rfind("hex", 0) == 0) {
    size_t colon = form.find(':');
    if (colon == std::string::npos) {
      why = "malformed hex value";
      return false;
    }
    // The text between "hex" and the colon is empty for plain binary, or a type in parentheses
    // that is itself hexadecimal: "hex(b):" means type 11. "hex():" is refused, as it has fewer
    // than three characters there.
    std::string kind = form.substr(3, colon - 3);
    c.type = kRegBinary;
    if (!kind.empty()) {
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
          !ParseHexNumber(kind.substr(1, kind.size() - 2), c.type, 8)) {
        why = "malformed value type \"" + kind + "\"";
        return false;
      }
      if (c.type > kRegQword) {
        why = "value type " + std::to_string(c.type) + " is not one the registry holds (0 to 11)";
        return false;
      }
    }
    if (!ParseHexBytes(form.substr(colon + 1), c.data)) {
      why = "malformed hex bytes";
      return false;
    }
    return true;
  }
  why = "unknown value form \"" + form.substr(0, 20) + "\"";
  return false;
}

// Joins continuation lines (a line ending in "\" goes on with the next one).
std::vector<std::pair<int, std::string>> LogicalLines(const std::string& text) {
  // Each entry pairs the joined text with the number of its first physical line, so an error in a
  // long hex value points to where the value begins. `"a"=hex:01,\` followed by `  02` becomes
  // `"a"=hex:01,02`.
  std::vector<std::pair<int, std::string>> lines;
  size_t pos = 0;
  int number = 0;
  std::string pending;
  int pendingLine = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (pending.empty()) pendingLine = number;
    // Only continuation pieces lose their indentation here; a first piece is kept as written and
    // trimmed later by Parse.
    std::string piece = pending.empty() ? raw : Trim(raw);
    std::string trimmedEnd = piece;
    while (!trimmedEnd.empty() && (trimmedEnd.back() == ' ' || trimmedEnd.back() == '\t'))
      trimmedEnd.pop_back();
    // A continuation can only start on a line whose first character opens a value, a quote or "@".
    // A comment or key line ending in a backslash therefore does not swallow the line after it.
    // Once joining has begun, any piece may go on with it.
    bool continues = !trimmedEnd.empty() && trimmedEnd.back() == '\\' &&
                     (!pending.empty() || trimmedEnd[0] == '"' || trimmedEnd[0] == '@');
    if (continues) {
      trimmedEnd.pop_back();
      pending += trimmedEnd;
    } else {
      lines.emplace_back(pendingLine, pending + piece);
      pending.clear();
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // Reached with text still pending when the last line ends in a backslash and no line feed
  // follows; what was gathered is kept as a line of its own.
  if (!pending.empty()) lines.emplace_back(pendingLine, pending);
  return lines;
}

// The escapes ReadQuoted reads: a line break or a zero byte written as is
// would cut the line and the name would not read back.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// A key line: "[path]", or, when a name holds a character that cannot stand
// on a plain line, "[\"path\"]" with the escapes of a quoted text (the
// separators then written "\\").
void AppendKeyLine(std::string& out, std::string_view path) {
  out += '[';
  // The length is given explicitly because the set contains a zero byte, at which a plain C string
  // would end.
  if (path.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos)
    out.append(path);
  else
    out += Quote(path);
  out += "]\n";
}

// A text value that can be written in quotes: UTF-16LE with one final zero and
// no other zero or line break.
bool QuotableText(const std::vector<uint8_t>& d, std::string& text) {
  // The final zero unit is left out of the conversion and put back by TextData on import. A value
  // without it, or with an odd number of bytes, goes out as hex, which keeps its bytes exactly.
  if (d.size() < 2 || d.size() % 2 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) return false;
  text = Utf16LeToUtf8(d.data(), d.size() - 2);
  return text.find('\0') == std::string::npos && text.find('\n') == std::string::npos &&
         text.find('\r') == std::string::npos && Utf8ToUtf16Le(text).size() == d.size() - 2;
}

void AppendValue(std::string& out, const detail::HiveValue& v) {
  // The default value has an empty name and is written "@"; Parse leaves the name empty for that
  // sign.
  std::string head = v.name.empty() ? "@=" : Quote(v.name) + "=";
  std::string text;
  if (v.type == kRegSz && QuotableText(v.data, text)) {
    out += head + Quote(text) + "\n";
    return;
  }
  // A dword whose data is not four bytes long has no such short form and falls through to hex with
  // its type number, so its length survives.
  if (v.type == kRegDword && v.data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                      (static_cast<uint32_t>(v.data[3]) << 24));
    out += head + buf + "\n";
    return;
  }
  char kind[24] = "hex:";
  if (v.type != kRegBinary) std::snprintf(kind, sizeof kind, "hex(%x):", v.type);
  std::string line = head + kind;
  // A line is broken only after a comma and only when more bytes follow, so the last one has no
  // trailing comma or backslash. For a binary value named "a" the head takes 8 characters and each
  // byte 3 more, so the first break comes after 23 bytes, at 77 characters. LogicalLines removes
  // the two blanks of indentation when it joins the pieces.
  for (size_t i = 0; i < v.data.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", v.data[i]);
    line += b;
    if (i + 1 < v.data.size()) {
      line += ',';
      if (line.size() > 76) {
        out += line + "\\\n";
        line = "  ";
      }
    }
  }
  out += line + "\n";
}

// Writes a key and everything below it, depth first in enumeration order,
// without recursion: the path is one text cut back as the walk climbs, so the
// work follows the size of the output.
Result ExportTree(detail::Hive& hive, int64_t top, std::string path, std::string& out) {
  struct Level {
    // `next` is the child to visit next, and `pathSize` the length of this key's own path, to
    // which the shared path is cut before a child's name is added.
    std::vector<std::pair<std::string, int64_t>> children;
    size_t next = 0;
    size_t pathSize = 0;
  };
  std::vector<Level> stack;
  std::vector<detail::HiveValue> values;
  int64_t id = top;
  for (;;) {
    AppendKeyLine(out, path);
    if (Result r = hive.ValuesOf(id, values); r != kSuccess) return r;
    for (const detail::HiveValue& v : values) AppendValue(out, v);
    out += "\n";
    stack.emplace_back();
    stack.back().pathSize = path.size();
    if (Result r = hive.ChildrenOf(id, stack.back().children); r != kSuccess) return r;
    while (!stack.empty() && stack.back().next == stack.back().children.size()) stack.pop_back();
    // Levels with no child left have just been dropped, so the top one is the nearest ancestor
    // with work to do. With A holding B and C, the leaf B is dropped at once, the path is cut from
    // A\B to A, and C is appended.
    if (stack.empty()) return kSuccess;
    Level& level = stack.back();
    auto& [name, child] = level.children[level.next++];
    path.resize(level.pathSize);
    path += '\\';
    path += name;
    // The id is copied because the next round grows the stack, which may move the levels that
    // `child` refers into.
    id = child;
  }
}

}  // namespace

bool RegFile::SplitKeyPath(std::string_view keyPath, RegRoot& root, std::string& subKey) {
  // Without a backslash the whole text is the root's name and the subkey is empty. Both outputs
  // are set even when the result is false.
  size_t slash = keyPath.find('\\');
  root = RegRootFromName(keyPath.substr(0, slash));
  subKey = slash == std::string_view::npos ? std::string() : std::string(keyPath.substr(slash + 1));
  return root != RegRoot::None && root != RegRoot::PerformanceData;
}

Result RegFile::Parse(std::string_view raw, RegFile& out, std::string* error) {
  // Changes gather in a local list and are handed over only at the end, so after a failure `out`
  // is empty, whatever it held before.
  out.changes_.clear();
  std::vector<Change> changes;
  auto fail = [&](int line, const std::string& why) {
    if (error) *error = LineError(line, why);
    return kInvalidData;
  };
  if (raw.size() > kMaxFileSize) {
    if (error)
      *error =
          "larger than the " + std::to_string(kMaxFileSize) + " bytes a registry file may hold";
    return kInvalidData;
  }
  std::string text, why;
  if (!Decode(raw, text, why)) {
    if (error) *error = why;
    return kInvalidData;
  }
  bool sawHeader = false;
  bool inKey = false, keyDeleted = false;
  RegRoot root = RegRoot::None;
  std::string subKey;
  for (auto& [number, rawLine] : LogicalLines(text)) {
    std::string line = Trim(rawLine);
    if (line.empty() || line[0] == ';') continue;
    if (!sawHeader) {
      if (line != kHeader) return fail(number, "expected \"" + std::string(kHeader) + "\"");
      sawHeader = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return fail(number, "key line without closing \"]\"");
      std::string path = line.substr(1, line.size() - 2);
      // The minus sign stands before an optional quoted path, so [-"..."] deletes a key whose name
      // needs escapes.
      keyDeleted = !path.empty() && path[0] == '-';
      if (keyDeleted) path.erase(0, 1);
      if (!path.empty() && path[0] == '"') {
        size_t pos = 0;
        std::string quoted;
        if (!ReadQuoted(path, pos, quoted) || pos != path.size())
          return fail(number, "malformed quoted key path");
        path = std::move(quoted);
      }
      if (!SplitKeyPath(path, root, subKey))
        return fail(number, "unknown root key \"" + path.substr(0, path.find('\\')) + "\"");
      std::vector<std::string> parts;
      // The path is checked here so that a bad one is reported with its line before anything is
      // written. An empty list of parts means the root itself, which may be named but not deleted.
      if (detail::Hive::SplitPath(root, subKey, false, parts) != kSuccess ||
          (keyDeleted && parts.empty()))
        return fail(number, "invalid key path \"" + path + "\"");
      // A key line is a change in its own right: a key without values is still created, and it
      // comes before the changes of its values.
      Change c;
      c.kind = keyDeleted ? Change::kDeleteKey : Change::kCreateKey;
      c.root = root;
      c.subKey = subKey;
      c.line = number;
      changes.push_back(std::move(c));
      inKey = true;
      continue;
    }
    if (!inKey) return fail(number, "value outside of a key");
    if (keyDeleted) return fail(number, "value under a key that is being deleted");
    Change c;
    c.root = root;
    c.subKey = subKey;
    c.line = number;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!ReadQuoted(line, pos, c.name)) return fail(number, "malformed value name");
    } else {
      return fail(number, "unexpected text \"" + line.substr(0, 20) + "\"");
    }
    // Blanks are allowed on both sides of the equals sign.
    std::string rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') return fail(number, "expected \"=\" after the value name");
    std::string why;
    if (!ParseData(Trim(rest.substr(1)), c, why)) return fail(number, why);
    changes.push_back(std::move(c));
  }
  if (!sawHeader) return fail(1, "empty file, expected \"" + std::string(kHeader) + "\"");
  out.changes_ = std::move(changes);
  return kSuccess;
}

Result RegFile::Apply(std::string* error) const {
  // A failure names the key and the line that wanted it, and why in words.
  auto keyOf = [](const Change& c) { return RegRootName(c.root) + (c.subKey.empty() ? "" : "\\" + c.subKey); };
  // Every hive the file touches, machine before user, so two importers never
  // wait on each other in opposite order; each with the first change it takes.
  std::map<detail::Hive*, const Change*> firstChange;
  // Kept beside the map because the map orders by pointer, while the locking order has to be the
  // one sorted below.
  std::vector<detail::Hive*> hives;
  for (const Change& c : changes_) {
    Result r = kSuccess;
    detail::Hive* hive = detail::Hive::ForRoot(c.root, r);
    if (!hive) {
      if (error) *error = LineError(c.line, NotOpened(c.root, r));
      return r;
    }
    if (std::find(hives.begin(), hives.end(), hive) == hives.end()) {
      hives.push_back(hive);
      firstChange[hive] = &c;
    }
  }
  // The test `b != a` makes the machine hive not less than itself, as a sort's comparison
  // requires. Other hives keep the order in which the file first names them.
  std::stable_sort(hives.begin(), hives.end(), [](detail::Hive* a, detail::Hive* b) {
    Result r;
    return a == detail::Hive::ForRoot(RegRoot::LocalMachine, r) && b != a;
  });
  // The locks are held until the function returns, so every commit or rollback, those in `abort`
  // included, happens under them.
  std::vector<std::unique_lock<std::recursive_mutex>> locks;
  std::vector<detail::Hive*> begun;
  auto abort = [&](Result r, const Change& c, detail::Hive* h) {
    for (detail::Hive* b : begun) b->Rollback();
    if (error) *error = LineError(c.line, "cannot write " + keyOf(c) + " (in " + h->Path() + "): " + ResultText(r));
    return r;
  };
  for (detail::Hive* h : hives) {
    // The hive joins `begun` only after BeginWrite succeeds, so a failure here rolls back the
    // earlier hives and not this one.
    locks.emplace_back(h->Lock());
    if (Result r = h->BeginWrite(); r != kSuccess) return abort(r, *firstChange[h], h);
    begun.push_back(h);
  }
  for (const Change& c : changes_) {
    Result r = kSuccess;
    detail::Hive* hive = detail::Hive::ForRoot(c.root, r);
    std::vector<std::string> parts;
    // Parse kept only paths that SplitPath accepts, so the result is not looked at again.
    detail::Hive::SplitPath(c.root, c.subKey, false, parts);
    int64_t rootId = 0, id = 0;
    if ((r = hive->RootId(c.root, rootId)) != kSuccess) return abort(r, c, hive);
    switch (c.kind) {
      case Change::kCreateKey:
        r = hive->Walk(rootId, parts, true, id, nullptr);
        break;
      case Change::kDeleteKey:
        r = hive->Walk(rootId, parts, false, id, nullptr);
        if (r == kSuccess)
          r = hive->DeleteKey(id, true);
        else if (r == kFileNotFound)
          r = kSuccess;  // deleting a missing key changes nothing
        break;
      case Change::kSetValue:
        r = hive->Walk(rootId, parts, true, id, nullptr);
        if (r == kSuccess) r = hive->SetValue(id, c.name, c.type, c.data);
        break;
      case Change::kDeleteValue:
        // In a parsed list the key line above has already created this key. Removing a value that
        // is not there counts as success, as with a missing key.
        r = hive->Walk(rootId, parts, true, id, nullptr);
        if (r == kSuccess) r = hive->DeleteValue(id, c.name);
        if (r == kFileNotFound) r = kSuccess;
        break;
    }
    if (r != kSuccess) return abort(r, c, hive);
  }
  for (size_t i = 0; i < begun.size(); ++i) {
    detail::Hive* h = begun[i];
    if (Result r = h->Commit(); r != kSuccess) {
      // Hives committed so far, and the one that just failed, leave the list, so `abort` rolls
      // back only those still waiting. With two hives and a failure on the second, the first one's
      // changes stay written: the import is all or nothing within a hive, not across them.
      begun.erase(begun.begin(), begun.begin() + static_cast<long>(i) + 1);
      return abort(r, *firstChange[h], h);
    }
  }
  return kSuccess;
}

Result RegFile::Export(std::string_view keyPath, std::string& text, std::string* error) {
  RegRoot root = RegRoot::None;
  std::string subKey;
  if (!SplitKeyPath(keyPath, root, subKey)) {
    if (error)
      *error = "unknown root key \"" + std::string(keyPath.substr(0, keyPath.find('\\'))) + "\"";
    return kInvalidParameter;
  }
  Result r = kSuccess;
  detail::Hive* hive = detail::Hive::ForRoot(root, r);
  if (!hive) {
    if (error) *error = NotOpened(root, r);
    return r;
  }
  std::lock_guard<std::recursive_mutex> lock(hive->Lock());
  // Done under the lock and before the path is walked, so the ids found belong to the refreshed
  // state.
  hive->Refresh();
  std::vector<std::string> parts;
  int64_t rootId = 0, id = 0;
  if ((r = detail::Hive::SplitPath(root, subKey, false, parts)) != kSuccess ||
      (r = hive->RootId(root, rootId)) != kSuccess ||
      (r = hive->Walk(rootId, parts, false, id, nullptr)) != kSuccess) {
    // A malformed path, a failure to find the root and a missing key share this wording; the
    // returned code tells them apart.
    if (error) *error = "key not found: " + std::string(keyPath);
    return r;
  }
  // Read everything in one snapshot so a concurrent writer cannot tear the output.
  if ((r = hive->Writable() ? hive->Begin() : kSuccess) != kSuccess) {
    if (error) *error = "cannot read the registry (" + hive->Path() + "): " + ResultText(r);
    return r;
  }
  // Rebuilt from the root and the parsed parts, so the root appears as RegRootName spells it and
  // not as the caller typed it. Since it starts with that name, an exported path is not mistaken
  // for a deletion or a quoted one.
  std::string path = RegRootName(root);
  for (const std::string& p : parts) path += "\\" + p;
  text = std::string(kHeader) + "\n\n";
  r = ExportTree(*hive, id, std::move(path), text);
  // Ends the snapshot; nothing was written in it, so rolling back loses nothing. It runs on
  // failure too, in which case `text` may hold part of the tree.
  if (hive->Writable()) hive->Rollback();
  if (r != kSuccess && error) *error = "cannot read the registry (" + hive->Path() + "): " + ResultText(r);
  return r;
}

}  // namespace plat
