#pragma once
// A backup selection: which items of a vault a backup takes. Records handed in
// stay the caller's; lists handed out point to the selection's own records.
#include <QList>
#include <QString>
#include <cstdint>

class I_KWDataInfo;
class I_KWDataFilter;

class I_KWDataInfoSelection {
 public:
  // List kinds of Add.
  static constexpr int kInclude = 0;
  static constexpr int kExclude = 1;
  static constexpr int kStar = 2;

  virtual ~I_KWDataInfoSelection() = default;
  virtual bool FromFiles(const QString& path) = 0;
  virtual bool ToFiles(const QString& path) = 0;
  virtual bool Add(const I_KWDataInfo* record, int listKind) = 0;
  virtual bool Merge(I_KWDataInfoSelection* other) = 0;
  virtual bool RemoveItem(const I_KWDataInfo* record) = 0;
  virtual bool RemoveUnder(const I_KWDataInfo* folder) = 0;
  virtual bool AddFilter(const I_KWDataFilter* filter) = 0;
  virtual bool RemoveFilter(const I_KWDataFilter* filter) = 0;
  virtual void Clear() = 0;
  // 0 take, 1 leave out, 2 look inside, 3 no opinion.
  virtual int ApplyFilters(const I_KWDataInfo* record) const = 0;
  // 0 excluded, 1 included, 2 with included items below, 3 included with
  // excluded items below, -1 not covered.
  virtual int SelectionState(const I_KWDataInfo* record) const = 0;
  virtual int32_t GetID() const = 0;
  virtual QList<int32_t> GetVaultIDs() const = 0;
  virtual void SetID(int32_t id) = 0;
  virtual bool IsEmpty() const = 0;
  virtual QList<I_KWDataInfo*> GetTopItems() const = 0;
  virtual QList<I_KWDataInfo*> GetIncludedSorted() const = 0;
  virtual QList<I_KWDataInfo*> GetExcluded() const = 0;
  virtual QList<I_KWDataInfo*> GetStarred() const = 0;
};
