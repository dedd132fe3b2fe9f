#pragma once
// A fixed-size tile with an icon and a two-line title above a menu arrow.
#include "loom/widgets/cards/BaseMenuCardWidget.h"

class LOOMWIDGETS_EXPORT TaskCardWidget : public BaseMenuCardWidget {
  Q_OBJECT

 public:
  explicit TaskCardWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~TaskCardWidget() override;

 private:
  struct Form;
  Form* ui;
};
