#pragma once
// Takes files by extension and leaves out files by extension or name; looks
// into plain folders and into the drives of its kinds.
#include <QStringList>
#include <cstdint>

#include "agent/selection/I_KWDataFilter.h"

class C_KWFiltreExtension : public I_KWDataFilter {
 public:
  C_KWFiltreExtension() = default;
  int32_t GetType() const override { return 50; }
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;
  int ApplyFilter(const I_KWDataInfo* record) const override;
  // The excluded names stay behind: they live in memory only.
  I_KWDataFilter* Clone() const override;

  void SetTakeAll() { m_takeAll = true; }
  void SetDriveMask(uint64_t mask) { m_driveMask = mask; }
  void AddIncludedExtensions(const QStringList& extensions) { m_included += extensions; }
  void AddIncludedExtension(const QString& extension) { m_included << extension; }
  void AddExcludedExtensions(const QStringList& extensions) { m_excluded += extensions; }
  void AddExcludedExtension(const QString& extension) { m_excluded << extension; }
  void AddExcludedNames(const QStringList& names) { m_excludedNames += names; }
  void AddExcludedName(const QString& name) { m_excludedNames << name; }

 private:
  QStringList m_included;
  QStringList m_excluded;
  QStringList m_excludedNames;
  uint64_t m_driveMask = kwfilter::kDriveBit;
  bool m_takeAll = false;
};
