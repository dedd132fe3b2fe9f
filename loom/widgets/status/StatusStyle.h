#pragma once
// Process-wide fonts, brushes and palettes shared by the status widgets, the
// headings and the wizard widget; built at library load, read-only afterwards.
#include <QBrush>
#include <QFont>
#include <QPalette>

#include "loom/widgets/LoomWidgetsExport.h"

LOOMWIDGETS_EXPORT const QFont& StatusFontLarge();
LOOMWIDGETS_EXPORT const QFont& StatusFontMedium();
LOOMWIDGETS_EXPORT const QFont& StatusFontSmall();
LOOMWIDGETS_EXPORT const QBrush& StatusBrushWhite();
LOOMWIDGETS_EXPORT const QBrush& StatusBrushLight();
LOOMWIDGETS_EXPORT const QBrush& StatusBrushGray();
LOOMWIDGETS_EXPORT const QPalette& StatusPaletteGray();
LOOMWIDGETS_EXPORT const QPalette& StatusPaletteDark();
LOOMWIDGETS_EXPORT const QPalette& StatusPaletteBlack();
