#pragma once
// The registry stand-in: a hierarchical store with the Windows registry's
// semantics, kept in SQLite (one database per hive), shared by every process of
// the user. Key and value names compare without regard to case and keep their
// case; sub keys enumerate in case-insensitive order, values in creation order.
// Results are Windows error codes (platform/Result.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace plat {

// The predefined keys, with their Windows handle values.
enum class RegRoot : uint32_t {
  None = 0,
  ClassesRoot = 0x80000000u,
  CurrentUser = 0x80000001u,
  LocalMachine = 0x80000002u,
  Users = 0x80000003u,
  PerformanceData = 0x80000004u,
  CurrentConfig = 0x80000005u,
};

// Access rights and registry views, as Windows numbers them.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;  // the plain (64-bit) tree
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;  // HKLM\SOFTWARE redirected under WOW6432Node

// How deep keys nest below a root, as on Windows; a deeper path is refused
// with kInvalidParameter.
inline constexpr size_t kMaxKeyDepth = 512;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegDwordBigEndian = 5;
inline constexpr uint32_t kRegLink = 6;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// How the data of text values (types 1, 2, 7) crosses the interface: as stored
// (UTF-16LE, the wide calls) or converted to and from UTF-8 (the narrow calls).
// Other types always cross as stored bytes.
enum class RegText { Utf16, Utf8 };

// The root's Windows name ("HKEY_LOCAL_MACHINE"), or the empty text.
std::string RegRootName(RegRoot root);
// The root of a Windows name (exact, case-sensitive), or RegRoot::None.
RegRoot RegRootFromName(std::string_view name);

namespace detail {
class Hive;
}

// An open key. Movable, closes itself.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key; an empty sub key opens the root itself. The access
  // may carry a view flag (kKeyWow64_32Key); without one the plain tree is used.
  static Result Open(RegRoot root, std::string_view subKey, uint32_t access, RegKey& out);
  // Opens the key, creating it and its missing parents; created tells which.
  static Result Create(RegRoot root, std::string_view subKey, uint32_t access, RegKey& out,
                       bool* created = nullptr);
  // Deletes a key without sub keys (kAccessDenied when it has some).
  static Result DeleteKey(RegRoot root, std::string_view subKey, uint32_t view = 0);
  // Deletes a key with everything below it.
  static Result DeleteTree(RegRoot root, std::string_view subKey, uint32_t view = 0);

  bool IsOpen() const { return hive_ != nullptr; }
  Result Close();

  Result QueryValue(std::string_view name, uint32_t* type, std::vector<uint8_t>* data,
                    RegText text = RegText::Utf8) const;
  Result SetValue(std::string_view name, uint32_t type, const void* data, size_t size,
                  RegText text = RegText::Utf8);
  Result DeleteValue(std::string_view name);
  Result QueryInfo(uint32_t* subKeys, uint32_t* values) const;
  // Index-based enumeration; kNoMoreItems past the end.
  Result EnumKey(uint32_t index, std::string& name) const;
  Result EnumValue(uint32_t index, std::string& name, uint32_t* type = nullptr,
                   std::vector<uint8_t>* data = nullptr, RegText text = RegText::Utf8) const;

 private:
  detail::Hive* hive_ = nullptr;
  int64_t id_ = 0;
  uint32_t access_ = 0;
};

}  // namespace plat
