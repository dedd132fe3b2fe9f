/*
 * Carries a version count, a total size and a version id as plain numbers that can be written to
 * text and read back.
 */
#pragma once
// Version information of a file kept by the online storage service.
#include "agent/records/I_KWSerialize.h"

class C_KWVersionInfo : public I_KWSerialize {
 public:
  C_KWVersionInfo();
  // The version id stays 0 here until SetVersionID() or Unserialize() sets it.
  C_KWVersionInfo(int32_t versionCount, int64_t versionsSize);
  C_KWVersionInfo(const C_KWVersionInfo& other);
  ~C_KWVersionInfo() override;

  // Written into the header and demanded again on reading: changing it makes texts already written
  // unreadable.
  int32_t GetType() const override { return 23; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;

  int32_t GetVersionCount() const { return m_versionCount; }
  void SetVersionCount(int32_t count) { m_versionCount = count; }
  int64_t GetVersionsSize() const { return m_versionsSize; }
  void SetVersionsSize(int64_t size) { m_versionsSize = size; }
  int64_t GetVersionID() const { return m_versionId; }
  void SetVersionID(int64_t id) { m_versionId = id; }

 private:
  int32_t m_versionCount = 0;
  int64_t m_versionsSize = 0;
  int64_t m_versionId = 0;
};
