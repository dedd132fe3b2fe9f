/*
 * Declares an otherwise passive widget whose stored properties configure one action,
 * startBrowse(), with selected() as its outcome.
 */
#pragma once
// A widget without visible content that asks the user for a folder or a file.
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT NativePathSelector : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString title READ GetTitle WRITE SetTitle)
  Q_PROPERTY(QString Path READ GetPath WRITE SetPath)
  Q_PROPERTY(QString fileFilter READ GetFileFilter WRITE SetFileFilter)

 public:
  explicit NativePathSelector(QWidget* parent = nullptr);
  ~NativePathSelector() override;

  QString GetTitle() const;
  void SetTitle(const QString& title);
  QString GetPath() const;
  void SetPath(const QString& path);
  QString GetFileFilter() const;
  void SetFileFilter(const QString& filter);

 signals:
  // Emitted after the path is stored, so GetPath() already agrees with the argument; SetPath()
  // does not emit it.
  void selected(QString path);

 public slots:
  void startBrowse();

 private:
  QString m_title;
  // The folder dialog starts here.
  QString m_path;
  // Empty means that a folder is asked for, otherwise a file.
  QString m_fileFilter;
};
