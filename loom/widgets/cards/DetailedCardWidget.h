#pragma once
// A wide card with a small icon, a title, a drop-down menu area and a description that can be hidden.
#include "loom/widgets/cards/BaseMenuCardWidget.h"

class LOOMWIDGETS_EXPORT DetailedCardWidget : public BaseMenuCardWidget {
  Q_OBJECT
  Q_PROPERTY(QString loc_description READ getLoc_description WRITE setLoc_description)
  Q_PROPERTY(bool hideDescription READ IsDescriptionHidden WRITE HideDescription)

 public:
  explicit DetailedCardWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~DetailedCardWidget() override;

  QString getLoc_description() const;
  void setLoc_description(const QString& text);

  virtual bool IsDescriptionHidden() const;
  virtual void HideDescription(bool hide);

  void setHasShield(bool on) override;

 private:
  void HideDescriptionImplementation(bool hide);
  struct Form;
  Form* ui;
  bool m_descriptionHidden = false;
  int m_savedTopMargin = 0;
  int m_savedWordWrapLines = 0;
  bool m_savedWordWrap = false;
};
