#pragma once
// A label that shows a picture or an animation from a file path.
#include <QLabel>
#include <QPixmap>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT MovieLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString movieFilePath READ GetMovieFilePath WRITE SetMovieFilePath)
  Q_PROPERTY(QPixmap pixmap READ GetPixmap WRITE setPixmap)

 public:
  explicit MovieLabel(QWidget* parent = nullptr);
  ~MovieLabel() override;

  QString GetMovieFilePath() const;
  void SetMovieFilePath(const QString& path);
  QPixmap GetPixmap() const;

 private:
  virtual void ClearMovie();
  QString m_path;
};
