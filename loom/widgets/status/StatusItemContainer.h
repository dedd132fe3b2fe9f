#pragma once
// A titled group of status lines that shows itself only while one of its lines is visible.
#include <QFrame>
#include <QMap>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT StatusItemContainer : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString title READ title WRITE setTitle)

 public:
  explicit StatusItemContainer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~StatusItemContainer() override;

  QString title() const;
  void setTitle(const QString& title);

  QSize minimumSizeHint() const override;

 public slots:
  void OnChildVisibilityChanged(bool visible);

 protected:
  void childEvent(QChildEvent* event) override;

 private:
  struct Form;
  Form* ui;
  QMap<QWidget*, bool> m_lines;
};
