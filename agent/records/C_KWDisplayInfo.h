#pragma once
// The caption and icon number under which an item is shown.
#include "agent/records/I_KWSerialize.h"

class C_KWDisplayInfo : public I_KWSerialize {
 public:
  C_KWDisplayInfo();
  C_KWDisplayInfo(const QString& caption, int32_t icon);
  ~C_KWDisplayInfo() override;

  int32_t GetType() const override { return 22; }
  // Empty while the caption is empty and the icon is 0.
  QString Serialize() const override;
  bool Unserialize(const QString& text) override;

  QString GetCaption() const { return m_caption; }
  void SetCaption(const QString& caption) { m_caption = caption; }
  int32_t GetIcon() const { return m_icon; }
  void SetIcon(int32_t icon) { m_icon = icon; }

 private:
  QString m_caption;
  int32_t m_icon = 0;
};
