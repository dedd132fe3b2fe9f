#pragma once
// The serialisable container of records (type 18): it owns one record file,
// and its text form carries only that file's path, so a listing travels
// between parts of the agent as a path to files on disk.
#include <QString>
#include <memory>

#include "agent/records/I_KWDataContainer.h"

class C_KWDataInfoFile;

class C_KWDataContainer : public I_KWDataContainer {
 public:
  // A new temporary record file (its files go with the container).
  C_KWDataContainer(bool memory, bool sorted);
  // The persistent, sorted record file on a path.
  explicit C_KWDataContainer(const QString& path);
  ~C_KWDataContainer() override;
  C_KWDataContainer(const C_KWDataContainer&) = delete;
  C_KWDataContainer& operator=(const C_KWDataContainer&) = delete;

  int32_t GetType() const override { return 18; }
  QString Serialize() const override;
  // Opens the record file that the text names; false for another type or no path.
  bool Unserialize(const QString& text) override;
  bool Add(const I_KWDataInfo* record) override;
  // As Add, keeping the record itself rather than a copy where it can.
  bool Adopt(std::unique_ptr<I_KWDataInfo> record);
  I_KWDataInfo* GetAt(int32_t position) override;
  int32_t GetCount() override;
  void Release() override;

  C_KWDataInfoFile* GetFile() const { return m_file.get(); }

  // Lets the object factory make containers from their text.
  static void RegisterWithFactory();

 private:
  std::unique_ptr<C_KWDataInfoFile> m_file;
};
