/*
 * Keeps one icon, which PrepareShieldIcon fills from a style or a resource and SetShieldIcon
 * replaces; a later call simply overwrites it.
 */
#include "loom/widgets/registry/ShieldIcon.h"

#include <memory>

#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

namespace {
QIcon& Shield() {
  static QIcon icon;
  return icon;
}
}  // namespace

void PrepareShieldIcon() {
  // The classic style carries the shield on systems that have one; elsewhere our own picture serves.
  std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Windows")));
  QIcon fromStyle = style ? style->standardIcon(QStyle::SP_VistaShield) : QIcon();
  if (fromStyle.isNull())
    Shield() = QIcon(QPixmap(QStringLiteral(":/widgets/xpshield-16.png")));
  else
    Shield() = fromStyle;
}

void SetShieldIcon(const QString& path) { Shield() = QIcon(path); }

void SetShieldIcon(const QPixmap& pixmap) { Shield() = QIcon(pixmap); }

// The icon is not enlarged: if it has only a 16 by 16 picture, a request for 32 by 32 returns 16
// by 16.
QPixmap ShieldPixmap(const QSize& size) {
  const QIcon& icon = Shield();
  return icon.pixmap(icon.actualSize(size, QIcon::Normal, QIcon::Off), QIcon::Normal, QIcon::Off);
}

bool HasShieldIcon() { return !Shield().isNull(); }
