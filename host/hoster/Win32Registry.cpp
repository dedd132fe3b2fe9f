/*
 * Reads and writes registry keys and values under the LocalMachine root. Each method opens its key
 * through OpenKey, which resets the caller's error code, then does one operation and turns a
 * platform result into one of the small codes below. No handle or cache is kept between calls, so
 * two calls can see different registry contents. The string reads share ReadString, and the wide
 * string calls convert between UTF-16 bytes and wchar_t here. Typed reads check the stored type
 * and hand over a value only once every check has passed.
 */
#include "host/hoster/Win32Registry.h"

#include "host/hoster/HostTrace.h"
#include "platform/Registry.h"
#include "platform/Utf.h"

using plat::RegKey;
using plat::RegRoot;
using plat::Result;

namespace {

// The codes callers receive through their error pointer. They are this class's own small set, so a
// raw platform result has to be mapped before it reaches SetError.
constexpr int kNoError = 0;
constexpr int kNotFound = 1;
constexpr int kWrongType = 2;
constexpr int kFailed = 3;
// Reported only by OpenKey and deleteSubkey; the other operations fold a denied access into
// kFailed.
constexpr int kDenied = 5;
// Appears only in the trace written by WideName and never reaches a caller's error pointer.
constexpr int kNoUnicodeTranslation = 1113;

// The process's own view is the 64-bit one: the plain tree.
constexpr uint32_t kView = plat::kKeyWow64_64Key;

// The error pointer is optional, so every report goes through this null check.
void SetError(int* error, int code) {
  if (error) *error = code;
}

// Clears the error before opening, which is why callers set it only on failure and a successful
// call leaves 0. Checks made ahead of this call, such as the one for an empty name, have to set
// the error themselves.
bool OpenKey(const std::string& keyPath, uint32_t access, RegKey& key, int* error) {
  SetError(error, kNoError);
  Result r = RegKey::Open(RegRoot::LocalMachine, keyPath, access | kView, key);
  if (r == plat::kSuccess) return true;
  // Both a missing file and a missing path mean the key is absent here. QueryError is narrower and
  // turns kFileNotFound into kFailed.
  SetError(error, r == plat::kAccessDenied                               ? kDenied
                  : r == plat::kFileNotFound || r == plat::kPathNotFound ? kNotFound
                                                                         : kFailed);
  HOST_TRACE(1, "RegOpenKeyEx(%s) failed with error code: %d\n", keyPath.c_str(), r);
  return false;
}

// A value query's failure: only "path not found" counts as not found.
int QueryError(Result r) { return r == plat::kPathNotFound ? kNotFound : kFailed; }

// Walks the text one sequence at a time, checking that each lead byte is followed by as many
// continuation bytes as it announces. Empty text is valid.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the number of bytes that follow: 0xC3 >> 5 is 6, so one
    // follows. The 9 marks a byte that cannot lead, such as 0x80.
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // Rejects a sequence cut off by the end of the text, which also keeps the s[i + k] reads below
    // in bounds.
    if (extra == 9 || i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The narrow name as the wide calls see it; empty (traced) when it is not a
// valid text of this system's code page.
std::string WideName(const std::string& name) {
  if (ValidUtf8(name)) return name;
  HOST_TRACE(1, "MultiByteToWideChar(%s) failed with error code: %d\n", name.c_str(),
             kNoUnicodeTranslation);
  return std::string();
}

// Decodes little-endian UTF-16 up to the first zero unit or the end of the data, so a missing
// terminator is accepted and an odd last byte is ignored. A surrogate without its partner is
// passed through as it stands.
std::wstring FromUtf16(const std::vector<uint8_t>& bytes) {
  std::wstring out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = static_cast<char32_t>(bytes[i] | (bytes[i + 1] << 8));
    if (u == 0) break;
    // The i + 3 test makes sure the second unit is present in full before it is read.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = static_cast<char32_t>(bytes[i + 2] | (bytes[i + 3] << 8));
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair into one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. This needs a wchar_t wider than 16 bits.
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        // Skips the low surrogate; the loop's own step then passes the high one.
        i += 2;
      }
    }
    out += static_cast<wchar_t>(u);
  }
  return out;
}

// The reverse of FromUtf16, with a terminating zero unit added, so empty text still yields two
// bytes.
std::vector<uint8_t> ToUtf16(const std::wstring& text) {
  std::vector<uint8_t> out;
  auto put = [&](char32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
  };
  for (wchar_t w : text) {
    char32_t u = static_cast<char32_t>(w);
    if (u >= 0x10000) {
      // Splits a character above 0xFFFF into a surrogate pair: 0x1F600 leaves 0xF600, whose upper
      // bits give D83D and whose low ten bits give DE00, stored as 3D D8 00 DE.
      u -= 0x10000;
      put(0xD800 + (u >> 10));
      put(0xDC00 + (u & 0x3FF));
    } else {
      put(u);
    }
  }
  put(0);
  return out;
}

// The REG_SZ value as UTF-16 bytes, shared by both string reads.
bool ReadString(const std::string& keyPath, const std::string& valueName,
                std::vector<uint8_t>& data, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyRead, key, error)) return false;
  uint32_t type = 0;
  // The query fills data before the type is checked, so data may hold something even when this
  // function fails. Both callers pass a local vector and leave their own output untouched in that
  // case.
  Result r = key.QueryValue(WideName(valueName), &type, &data, plat::RegText::Utf16);
  if (r != plat::kSuccess) {
    SetError(error, QueryError(r));
    // The trace names getStringValueW even when the call came from getStringValue, because both
    // reads share this code.
    HOST_TRACE(1,
               "Win32Registry::getStringValueW(%s, %s): RegQueryValueEx failed with error: %d!\n",
               keyPath.c_str(), valueName.c_str(), r);
    return false;
  }
  if (type != plat::kRegSz) {
    SetError(error, kWrongType);
    HOST_TRACE(1,
               "Win32Registry::getStringValueW(%s, %s): it is not string in registry! it is "
               "type=%d!\n",
               keyPath.c_str(), valueName.c_str(), static_cast<int>(type));
    return false;
  }
  return true;
}

}  // namespace

// Returns 0 for a failure as well as for a key without subkeys; only the error code tells them
// apart.
int Win32Registry::getSubkeysCount(const std::string& keyPath, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyRead, key, error)) return 0;
  uint32_t count = 0;
  Result r = key.QueryInfo(&count, nullptr);
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "Win32Registry::getSubkeysCount(%s): RegQueryInfoKey failed with error: %d!\n",
               keyPath.c_str(), r);
    return 0;
  }
  return static_cast<int>(count);
}

// Returns the parent path joined with the subkey's name, or an empty string on failure. An index
// past the last subkey reports kFailed, not kNotFound.
std::string Win32Registry::getSubkeyPath(const std::string& keyPath, int index, int* error) {
  std::string result;
  RegKey key;
  if (OpenKey(keyPath, plat::kKeyRead, key, error)) {
    std::string name;
    // A negative index is answered without a call, since the cast would turn -1 into 4294967295.
    Result r = index < 0 ? plat::kNoMoreItems : key.EnumKey(static_cast<uint32_t>(index), name);
    if (r == plat::kSuccess) {
      result = keyPath + "\\" + name;
    } else {
      SetError(error, kFailed);
      HOST_TRACE(1, "Win32Registry::getSubkeyPath(%s, %d): RegEnumKey failed with error: %d!\n",
                 keyPath.c_str(), index, r);
    }
  }
  HOST_TRACE(1, "Win32Registry::getSubkeyPath(%s, %d) returning %s!\n", keyPath.c_str(), index,
             result.c_str());
  return result;
}

// Appends to the list without clearing it and returns the list's whole size, on failure too. With
// two names already in it and three subkeys read, the result is 5.
int Win32Registry::getSubkeys(const std::string& keyPath, std::vector<std::string>& list,
                              int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyRead, key, error)) return static_cast<int>(list.size());
  uint32_t count = 0;
  Result r = key.QueryInfo(&count, nullptr);
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "Win32Registry::getSubkeys(%s): RegQueryInfoKey failed with error: %d!\n",
               keyPath.c_str(), r);
    return static_cast<int>(list.size());
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    r = key.EnumKey(i, name);
    // The count was taken before the loop, so running out early means that subkeys have gone
    // since; this is a normal end and sets no error.
    if (r == plat::kNoMoreItems) break;
    // A name reported as too long is left out silently, so the list can be shorter than
    // getSubkeysCount says.
    if (r == plat::kMoreData) continue;
    if (r != plat::kSuccess) {
      SetError(error, kFailed);
      HOST_TRACE(1, "Win32Registry::getSubkeys(%s, %d): RegEnumKey failed with error: %d!\n",
                 keyPath.c_str(), static_cast<int>(i), r);
      break;
    }
    list.push_back(name);
  }
  return static_cast<int>(list.size());
}

bool Win32Registry::createSubkey(const std::string& keyPath, const std::string& name, int* error) {
  if (name.empty()) {
    SetError(error, kFailed);
    return false;
  }
  RegKey key;
  // Opening the parent is a check in its own right: a missing parent fails here with kNotFound.
  // The handle is not used afterwards, as Create takes the full path from the root.
  if (!OpenKey(keyPath, plat::kKeyAllAccess, key, error)) return false;
  // An empty keyPath stands for the root itself, so the name is used without a leading backslash.
  std::string path = keyPath.empty() ? name : keyPath + "\\" + name;
  RegKey created;
  Result r = RegKey::Create(RegRoot::LocalMachine, path, plat::kKeyAllAccess | kView, created);
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "RegCreateKeyExA(%s) failed with error code: %d\n", keyPath.c_str(), r);
    return false;
  }
  return true;
}

bool Win32Registry::deleteSubkey(const std::string& keyPath, const std::string& name, int* error) {
  if (name.empty()) {
    SetError(error, kFailed);
    return false;
  }
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyAllAccess, key, error)) return false;
  std::string path = keyPath.empty() ? name : keyPath + "\\" + name;
  Result r = RegKey::DeleteKey(RegRoot::LocalMachine, path, kView);
  if (r != plat::kSuccess) {
    // Unlike in OpenKey, only kFileNotFound counts as absent; kPathNotFound becomes kFailed.
    SetError(error, r == plat::kAccessDenied   ? kDenied
                    : r == plat::kFileNotFound ? kNotFound
                                               : kFailed);
    HOST_TRACE(1, "RegDeleteKey(%s) failed with error code: %d\n", name.c_str(), r);
    return false;
  }
  return true;
}

bool Win32Registry::getStringValue(const std::string& keyPath, const std::string& valueName,
                                   std::string& value, int* error) {
  std::vector<uint8_t> data;
  if (!ReadString(keyPath, valueName, data, error)) return false;
  // Up to the first zero character, as a C string would end.
  size_t end = 0;
  while (end + 1 < data.size() && (data[end] || data[end + 1])) end += 2;
  // Here end is a length in bytes that moved two at a time, and both bytes of a unit had to be
  // zero to stop it. "Hi" is stored as 48 00 69 00 00 00 and gives 4.
  value = plat::Utf16LeToUtf8(data.data(), end);
  return true;
}

bool Win32Registry::getStringValueW(const std::string& keyPath, const std::string& valueName,
                                    std::wstring& value, int* error) {
  std::vector<uint8_t> data;
  if (!ReadString(keyPath, valueName, data, error)) return false;
  value = FromUtf16(data);
  return true;
}

bool Win32Registry::getBinaryData(const std::string& keyPath, const std::string& valueName,
                                  std::vector<uint8_t>& data, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyRead, key, error)) return false;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  Result r = key.QueryValue(valueName, &type, &bytes, plat::RegText::Utf16);
  // Tested ahead of the result, so a query that leaves no bytes reports kFailed whatever its
  // reason, and a zero-length value counts as a failure.
  if (bytes.empty()) {
    SetError(error, kFailed);
    HOST_TRACE(1, "Win32Registry::getBinaryData(%s, %s): RegQueryValueEx failed because size=0!\n",
               keyPath.c_str(), valueName.c_str());
    return false;
  }
  if (r != plat::kSuccess) {
    SetError(error, QueryError(r));
    HOST_TRACE(1, "Win32Registry::getBinaryData(%s, %s): RegQueryValueEx failed with error: %d!\n",
               keyPath.c_str(), valueName.c_str(), r);
    return false;
  }
  if (type != plat::kRegBinary) {
    SetError(error, kWrongType);
    HOST_TRACE(1,
               "Win32Registry::getBinaryData(%s, %s): it is not binary registry! it is type=%d!\n",
               keyPath.c_str(), valueName.c_str(), static_cast<int>(type));
    return false;
  }
  data = std::move(bytes);
  return true;
}

bool Win32Registry::getDWORDValue(const std::string& keyPath, const std::string& valueName,
                                  uint32_t& value, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyRead, key, error)) return false;
  // A missing value leaves the preset type, so it fails as a query, not as a type.
  uint32_t type = plat::kRegDword;
  std::vector<uint8_t> bytes;
  Result r = key.QueryValue(valueName, &type, &bytes);
  // The type is judged before the result, so a query that reports another type gives kWrongType
  // even if it also failed.
  if (type != plat::kRegDword) {
    SetError(error, kWrongType);
    HOST_TRACE(
        1, "Win32Registry::getDWORDValue(%s, %s): it is not DWORD in registry! it is type=%d!\n",
        keyPath.c_str(), valueName.c_str(), static_cast<int>(type));
    return false;
  }
  // More than four bytes cannot fit and is failed as kFailed through QueryError. It also keeps the
  // shift below at 24 or less.
  if (r == plat::kSuccess && bytes.size() > 4) r = plat::kMoreData;
  if (r != plat::kSuccess) {
    SetError(error, QueryError(r));
    HOST_TRACE(1, "Win32Registry::getDWORDValue(%s, %s): RegQueryValueEx failed with error: %d!\n",
               keyPath.c_str(), valueName.c_str(), r);
    return false;
  }
  uint32_t v = 0;
  // Assembles the bytes lowest first; shorter data leaves the upper bytes zero, so 34 12 gives
  // 0x1234.
  for (size_t i = 0; i < bytes.size(); ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  value = v;
  return true;
}

bool Win32Registry::getMultiStringValue(const std::string& keyPath, const std::string& valueName,
                                        std::vector<std::string>& list, int* error) {
  // Cleared before the key is opened, so a failed read leaves an empty list, unlike getSubkeys,
  // which keeps earlier entries.
  list.clear();
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyRead, key, error)) return false;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  Result r = key.QueryValue(valueName, &type, &bytes, plat::RegText::Utf8);
  if (r != plat::kSuccess) {
    SetError(error, QueryError(r));
    HOST_TRACE(1,
               "Win32Registry::getMultiStringValue(%s, %s): RegQueryValueEx failed with error: "
               "%d!\n",
               keyPath.c_str(), valueName.c_str(), r);
    return false;
  }
  if (type != plat::kRegMultiSz) {
    SetError(error, kWrongType);
    HOST_TRACE(1,
               "Win32Registry::getMultiStringValue(%s, %s): it is not multi string in registry! it "
               "is type=%d!\n",
               keyPath.c_str(), valueName.c_str(), static_cast<int>(type));
    return false;
  }
  // Zero-terminated strings up to the first empty one or the end of the data.
  size_t i = 0;
  // The data 'a' 0 'b' 'c' 0 0 yields "a" and "bc", then stops at the empty string. A last string
  // without its zero runs to the end of the data.
  while (i < bytes.size()) {
    size_t end = i;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    if (end == i) break;
    list.emplace_back(reinterpret_cast<const char*>(bytes.data()) + i, end - i);
    i = end + 1;
  }
  return true;
}

bool Win32Registry::setStringValue(const std::string& keyPath, const std::string& valueName,
                                   const std::string& value, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyAllAccess, key, error)) return false;
  // The extra byte stores the terminating zero, so "abc" is written as four bytes.
  Result r = key.SetValue(valueName, plat::kRegSz, value.c_str(), value.size() + 1);
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "RegSetValueEx(%s\\%s, %s) failed with error code: %d\n", keyPath.c_str(),
               valueName.c_str(), value.c_str(), r);
    return false;
  }
  return true;
}

bool Win32Registry::setStringValueW(const std::string& keyPath, const std::string& valueName,
                                    const std::wstring& value, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyAllAccess, key, error)) return false;
  std::string name = WideName(valueName);
  // Catches both an empty valueName and one that WideName could not convert, so nothing is written
  // under an empty name.
  if (name.empty()) {
    SetError(error, kFailed);
    return false;
  }
  std::vector<uint8_t> data = ToUtf16(value);
  Result r = key.SetValue(name, plat::kRegSz, data.data(), data.size(), plat::RegText::Utf16);
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "RegSetValueExW(%s\\%s) failed with error code: %d\n", keyPath.c_str(),
               valueName.c_str(), r);
    return false;
  }
  return true;
}

bool Win32Registry::setBinaryData(const std::string& keyPath, const std::string& valueName,
                                  const std::vector<uint8_t>& data, int* error) {
  // Refused before the key is opened, in line with getBinaryData, which treats an empty value as a
  // failure.
  if (data.empty()) {
    SetError(error, kFailed);
    return false;
  }
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyAllAccess, key, error)) return false;
  Result r = key.SetValue(valueName, plat::kRegBinary, data.data(), data.size());
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "binary RegSetValueExA(%s\\%s) failed with error code: %d\n", keyPath.c_str(),
               valueName.c_str(), r);
    return false;
  }
  return true;
}

bool Win32Registry::setDWORDValue(const std::string& keyPath, const std::string& valueName,
                                  uint32_t value, int* error) {
  RegKey key;
  if (!OpenKey(keyPath, plat::kKeyAllAccess, key, error)) return false;
  // Lays the bytes out lowest first whatever the machine's own order: 0x12345678 becomes 78 56 34
  // 12, which getDWORDValue reassembles.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Result r = key.SetValue(valueName, plat::kRegDword, bytes, sizeof bytes);
  if (r != plat::kSuccess) {
    SetError(error, kFailed);
    HOST_TRACE(1, "RegSetValueEx(%s\\%s) failed with error code: %d\n", keyPath.c_str(),
               valueName.c_str(), r);
    return false;
  }
  return true;
}
