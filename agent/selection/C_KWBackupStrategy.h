#pragma once
// A backup strategy (type 201): groups of data filters and a list of
// multi-selections, kept in two encrypted value lists "GlobalFilter" and
// "SelectionList" beside one folder "#<i>/" per multi-selection. What callers
// hand in stays theirs; what a text reads belongs to the strategy.
#include <QList>

#include "agent/records/I_KWSerialize.h"

class C_KWMultiSelection;
class I_KWDataFilter;
class I_KWDataInfo;

class C_KWBackupStrategy : public I_KWSerialize {
 public:
  C_KWBackupStrategy() = default;
  ~C_KWBackupStrategy() override;
  C_KWBackupStrategy(const C_KWBackupStrategy&) = delete;
  C_KWBackupStrategy& operator=(const C_KWBackupStrategy&) = delete;

  int32_t GetType() const override { return 201; }
  // Writes its files into the temporary folder.
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;

  void AddFilterGroup(const QList<I_KWDataFilter*>& group);
  QList<I_KWDataFilter*> GetFilterGroup(int index) const;
  void AddMultiSelection(C_KWMultiSelection* multi);
  C_KWMultiSelection* GetMultiSelection(int index) const;
  int GroupCount() const { return static_cast<int>(m_groups.size()); }
  int MultiSelectionCount() const { return static_cast<int>(m_multis.size()); }
  int SelectionCount() const;
  bool IsTaken(const I_KWDataInfo* record) const;
  bool IsTakenOrAbove(const I_KWDataInfo* record) const;
  QString SerializeTo(const QString& basePath) const;

 private:
  QList<QList<I_KWDataFilter*>> m_groups;
  QList<C_KWMultiSelection*> m_multis;
  QList<I_KWDataFilter*> m_ownedFilters;
  QList<C_KWMultiSelection*> m_ownedMultis;
};
