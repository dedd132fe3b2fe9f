/*
 * Shows a file either as a still picture or as a running animation, chosen from its path and from
 * whether QMovie can read it. A new path first removes the running movie.
 */
#include "loom/widgets/labels/MovieLabel.h"

#include <QMovie>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<MovieLabel> s_creator("MovieLabel");
}

MovieLabel::MovieLabel(QWidget* parent) : QLabel(parent) {}
MovieLabel::~MovieLabel() = default;

QString MovieLabel::GetMovieFilePath() const { return m_path; }

QPixmap MovieLabel::GetPixmap() const { return pixmap(); }

void MovieLabel::ClearMovie() {
  QMovie* current = movie();
  if (!current) return;
  // Detached before it is stopped, so the label no longer refers to it; deleteLater() leaves the
  // deletion to the event loop.
  setMovie(nullptr);
  current->stop();
  current->deleteLater();
}

void MovieLabel::SetMovieFilePath(const QString& path) {
  if (path == m_path) return;
  ClearMovie();
  m_path = path.trimmed();
  // A path without a dot has no extension to go by and is loaded as a still picture.
  if (m_path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) || !m_path.contains(QLatin1Char('.'))) {
    setPixmap(QPixmap(path));
    return;
  }
  auto* animation = new QMovie(m_path, QByteArray(), this);
  if (animation->isValid()) {
    setMovie(animation);
    animation->start();
  } else {
    delete animation;
    setPixmap(QPixmap(path));
  }
}
