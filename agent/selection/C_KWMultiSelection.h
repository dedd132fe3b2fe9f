#pragma once
// A set of numbered backup selections (type 200), each kept in its own
// selection file "select<id>" beside the others. Selections handed in stay the
// caller's; those read from a text belong to the multi-selection.
#include <vector>

#include "agent/records/I_KWSerialize.h"

class C_KWDataInfoSelection;
class I_KWDataInfo;

class C_KWMultiSelection : public I_KWSerialize {
 public:
  C_KWMultiSelection();
  ~C_KWMultiSelection() override;
  C_KWMultiSelection(const C_KWMultiSelection&) = delete;
  C_KWMultiSelection& operator=(const C_KWMultiSelection&) = delete;

  int32_t GetType() const override { return 200; }
  // Writes the selection files into the temporary folder.
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;

  // A selection without include or star records is not used (still true).
  bool AddSelection(C_KWDataInfoSelection* selection);
  C_KWDataInfoSelection* GetSelection(int index) const;
  int SelectionCount() const { return static_cast<int>(m_selections.size()); }
  int FindSelectionID(const I_KWDataInfo* record) const;
  bool IsTaken(const I_KWDataInfo* record) const;
  bool IsTakenOrAbove(const I_KWDataInfo* record) const;
  bool IsEmpty() const;
  QString SerializeTo(const QString& basePath) const;

 private:
  std::vector<C_KWDataInfoSelection*> m_selections;
  std::vector<C_KWDataInfoSelection*> m_owned;
};
