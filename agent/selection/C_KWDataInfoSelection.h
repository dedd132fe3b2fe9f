/*
 * Declares the selection that answers whether a record is backed up and that edits, merges, loads
 * and saves the lists behind the answer. Records and filters handed in are cloned and stay the
 * caller's; pointers handed out still belong to the selection and die when their entry is removed
 * or cleared. Copying is disabled, because two objects would delete the same records.
 */
#pragma once
// A backup selection with three ordered lists of records (include "+",
// exclude "-", star "*") and an ordered set of data filters, kept in a
// selection file: a version tag, one line per record, "-FILTER-", one line per
// filter.
#include <QList>
#include <mutex>
#include <vector>

#include "agent/selection/I_KWDataInfoSelection.h"

class C_KWDataInfoSelection : public I_KWDataInfoSelection {
 public:
  C_KWDataInfoSelection();
  ~C_KWDataInfoSelection() override;
  C_KWDataInfoSelection(const C_KWDataInfoSelection&) = delete;
  C_KWDataInfoSelection& operator=(const C_KWDataInfoSelection&) = delete;

  bool FromFiles(const QString& path) override;
  bool ToFiles(const QString& path) override;
  bool Add(const I_KWDataInfo* record, int listKind) override;
  bool Merge(I_KWDataInfoSelection* other) override;
  bool RemoveItem(const I_KWDataInfo* record) override;
  bool RemoveUnder(const I_KWDataInfo* folder) override;
  bool AddFilter(const I_KWDataFilter* filter) override;
  bool RemoveFilter(const I_KWDataFilter* filter) override;
  void Clear() override;
  // Returns a kwfilter verdict such as kTake or kLeaveOut, whereas SelectionState returns a number
  // from -1 to 3.
  int ApplyFilters(const I_KWDataInfo* record) const override;
  int SelectionState(const I_KWDataInfo* record) const override;
  int32_t GetID() const override { return m_id; }
  QList<int32_t> GetVaultIDs() const override;
  void SetID(int32_t id) override { m_id = id; }
  // Looks at the include list alone; a selection holding just star records counts as empty here.
  bool IsEmpty() const override { return m_include.isEmpty(); }
  QList<I_KWDataInfo*> GetTopItems() const override;
  QList<I_KWDataInfo*> GetIncludedSorted() const override;
  QList<I_KWDataInfo*> GetExcluded() const override { return m_exclude; }
  QList<I_KWDataInfo*> GetStarred() const override { return m_star; }

  bool IsIncluded(const I_KWDataInfo* record) const;
  bool IsExcluded(const I_KWDataInfo* record) const;
  bool HasIncludedBelow(const I_KWDataInfo* folder) const;
  bool HasExcludedBelow(const I_KWDataInfo* folder) const;
  int InheritedVerdict(const I_KWDataInfo* record) const;
  void ClearLists();
  void ClearFilters();
  // The filters in the order they are asked; the selection owns them.
  const std::vector<I_KWDataFilter*>& GetFilters() const { return m_filters; }

 private:
  static bool IsMember(const QList<I_KWDataInfo*>& list, const I_KWDataInfo* record);
  static bool HasBelow(const QList<I_KWDataInfo*>& list, const I_KWDataInfo* folder);
  int StateFromExcluded(const I_KWDataInfo* record) const;
  int StateFromIncluded(const I_KWDataInfo* record) const;
  bool RemoveItemUnlocked(const I_KWDataInfo* record);
  void ClearListsUnlocked();
  void ClearFiltersUnlocked();
  bool WriteFile(const QString& path, QString& error);

  // Not recursive: code that holds it calls the Unlocked variants, not Add, Clear, ClearLists or
  // ClearFilters, which lock it themselves.
  std::mutex m_guard;
  std::vector<I_KWDataFilter*> m_filters;
  QList<I_KWDataInfo*> m_include;
  QList<I_KWDataInfo*> m_star;
  QList<I_KWDataInfo*> m_exclude;
  // Stays -1 until SetID is called; the selection file does not hold it.
  int32_t m_id = -1;
};
