/*
 * Reads or writes a four-byte tag at offset 0 of an open file, wherever its position was.
 */
#include "agent/records/C_KWFile.h"

#include "agent/foundation/VersionTag.h"

C_KWFile::C_KWFile(const QString& path) : QFile(path) {}

uint8_t C_KWFile::ReadVersionTag() {
  seek(0);
  uint8_t bytes[4] = {};
  if (read(reinterpret_cast<char*>(bytes), 4) == 4) {
    const VersionTag tag = VersionTag::FromBytes(bytes);
    if (tag.HasPrefix()) return tag.GetVersion();
  }
  // Undoes the probe, so that an untagged or shorter file is read from its first byte.
  seek(0);
  return 0;
}

// Overwrites four bytes in place and shifts nothing, so content is written after it.
void C_KWFile::WriteVersionTag(uint8_t version) {
  seek(0);
  const VersionTag tag(1, version);
  write(reinterpret_cast<const char*>(tag.Data()), 4);
}
