#pragma once
// A vault listing as it came from the service (a 4-byte tag, then one
// "\n"-terminated line per item) served line by line through a 6-byte index
// built beside it (".idx"), so that a listing of any size stays on disk.
// Sorting orders the index by the item name (field 1), case-insensitively.
#include <QString>
#include <cstdint>

#include "agent/records/StringFile.h"

class C_KWVaultFile : public StringFile {
 public:
  // existing false: builds the index from the listing; true: opens a listing
  // and index built before.
  C_KWVaultFile(const QString& path, bool existing);
  ~C_KWVaultFile() override;

  // Longest line the index can describe: its length field holds 16 bits.
  static constexpr int64_t kMaxLineBytes = 65535;
  // Furthest a line can start for the index to describe it: its offset field
  // is a signed 32-bit number.
  static constexpr int64_t kMaxLineOffset = INT32_MAX;

  // False when the listing holds lines that start further than an index can
  // describe: the file then serves no line, rather than a part of the listing.
  bool Whole() const { return m_whole; }

 protected:
  void MergeSort(uint32_t first, uint32_t last) override;

 private:
  bool BuildIndex(const QString& path);

  bool m_whole = true;
};
