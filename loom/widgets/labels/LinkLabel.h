#pragma once
// A label whose text is a link; a click on the visible link text, or Space, is clicked().
#include <QLabel>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(QWidget* parent = nullptr);
  ~LinkLabel() override;

 signals:
  void clicked();

 public slots:
  void slotClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
};
