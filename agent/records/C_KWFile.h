#pragma once
// A file that opens with the toolkit's four-byte version tag; the backup
// selection files are written through it. The caller opens and closes it.
#include <QFile>
#include <cstdint>

class C_KWFile : public QFile {
 public:
  explicit C_KWFile(const QString& path);
  // The tag's version, positioned after the tag; 0, positioned at 0, for a
  // file that does not start with a tag.
  virtual uint8_t ReadVersionTag();
  // A tag of kind 1 with that version at the start of the file.
  virtual void WriteVersionTag(uint8_t version);
};
