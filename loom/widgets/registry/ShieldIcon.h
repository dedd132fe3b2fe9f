#pragma once
// The process-wide shield icon that marks actions needing administrator rights.
#include <QPixmap>
#include <QSize>
#include <QString>

#include "loom/widgets/LoomWidgetsExport.h"

LOOMWIDGETS_EXPORT void PrepareShieldIcon();
LOOMWIDGETS_EXPORT void SetShieldIcon(const QString& path);
LOOMWIDGETS_EXPORT void SetShieldIcon(const QPixmap& pixmap);
LOOMWIDGETS_EXPORT QPixmap ShieldPixmap(const QSize& size);
LOOMWIDGETS_EXPORT bool HasShieldIcon();
