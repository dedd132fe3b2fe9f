#pragma once
// The window's big status picture, placed at fixed coordinates, optionally
// relative to another widget of the same window.
#include <QLabel>
#include <QPixmap>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT StatusWidget : public QLabel {
 public:
  explicit StatusWidget(QWidget* parent = nullptr);
  ~StatusWidget() override;

  virtual void setStatusImage(const QPixmap& pixmap);
  virtual QPixmap statusImage() const;
  virtual int GetStatusImageX() const;
  virtual void SetStatusImageX(int x);
  virtual int GetStatusImageY() const;
  virtual void SetStatusImageY(int y);
  virtual QString GetStatusImageYMapTo() const;
  virtual void SetStatusImageYMapTo(QString name);
  virtual bool UpdatePosition();

 private:
  int GetStatusYOffset() const;
  int CalculatedStatusY() const;

  int m_statusImageY = 0;
  QString m_statusImageYMapTo;
  QPixmap m_statusImage;
};
