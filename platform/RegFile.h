#pragma once
// The REGEDIT text format ("Windows Registry Editor Version 5.00"): reading a
// whole file into a list of changes, applying them all or none, and writing a
// key with its sub keys back out. Files are UTF-8 (a UTF-16LE file with its
// byte-order mark is read too).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace plat {

class RegFile {
 public:
  // The largest file Parse reads: parsing holds a few copies of the text.
  static constexpr size_t kMaxFileSize = 16u << 20;

  struct Change {
    enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind = kCreateKey;
    RegRoot root = RegRoot::None;
    std::string subKey;
    std::string name;  // value name; empty for the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;  // as stored (texts in UTF-16LE)
    int line = 0;
  };

  // Reads a whole text. On a malformed text (bad syntax, text that is not
  // well-formed UTF-8 or UTF-16, a value type past REG_QWORD, more than
  // kMaxFileSize bytes) nothing is kept and error says where and why
  // ("line 7: ..."). Key names that hold a line break or a zero are written
  // in quotes: ["HKEY_CURRENT_USER\\two\nlines"].
  static Result Parse(std::string_view text, RegFile& out, std::string* error);

  // Applies every change in one transaction per hive; on any failure nothing
  // is changed and error names the line.
  Result Apply(std::string* error) const;

  // The text of a key ("HKEY_LOCAL_MACHINE\SOFTWARE\X") and its sub keys, in
  // the plain (64-bit) tree.
  static Result Export(std::string_view keyPath, std::string& text, std::string* error);

  // Splits "HKEY_...\sub\key" into its root and sub key; false for an unknown root.
  static bool SplitKeyPath(std::string_view keyPath, RegRoot& root, std::string& subKey);

  const std::vector<Change>& Changes() const { return changes_; }

 private:
  std::vector<Change> changes_;
};

}  // namespace plat
