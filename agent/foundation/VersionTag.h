#pragma once
// The four-byte mark that opens every piece of data the toolkit writes for
// itself: the letters 'K' and 'W', a kind byte and a version byte.
#include <array>
#include <cstdint>

class VersionTag {
 public:
  VersionTag() = default;
  VersionTag(uint8_t kind, uint8_t version);

  // Copies the first four bytes as they are; nothing is tested.
  static VersionTag FromBytes(const uint8_t* bytes);
  // From the word form (inverse of ToInt).
  static VersionTag FromInt(uint32_t word);

  void Clear();
  bool HasPrefix() const;
  uint8_t GetKind() const { return m_bytes[2]; }
  uint8_t GetVersion() const { return m_bytes[3]; }
  const uint8_t* Data() const { return m_bytes.data(); }
  // The bytes read as a little-endian word: byte 0 is the least significant.
  uint32_t ToInt() const;

  // The process default names the running component. It is written once during
  // start, before any other thread exists, and read from every thread afterwards.
  static void SetDefault(uint8_t kind, uint8_t version);
  static uint32_t GetDefault();

 private:
  std::array<uint8_t, 4> m_bytes{};
};
