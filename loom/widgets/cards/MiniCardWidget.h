#pragma once
// A small icon-only card whose whole area opens the menu.
#include "loom/widgets/cards/BaseMenuCardWidget.h"

class LOOMWIDGETS_EXPORT MiniCardWidget : public BaseMenuCardWidget {
  Q_OBJECT

 public:
  explicit MiniCardWidget(QWidget* parent = nullptr);
  ~MiniCardWidget() override;

 private:
  struct Form;
  Form* ui;
};
