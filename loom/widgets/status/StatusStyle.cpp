/*
 * Defines the shared fonts, brushes and palettes as file-local constants and hands them out by
 * reference. Two helper functions build the fonts and palettes, so that entries differ only in
 * pixel size or text colour.
 */
#include "loom/widgets/status/StatusStyle.h"

namespace {
QFont ArialFont(int pixelSize) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  return font;
}

QPalette TextPalette(const QColor& color) {
  QPalette palette;
  // The colour is set for all colour groups, so text looks the same in active, inactive and
  // disabled widgets.
  palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(color, Qt::SolidPattern));
  return palette;
}

// Built with the library, as the widgets that read them expect them ready.
const QFont g_fontLarge = ArialFont(24);
const QFont g_fontMedium = ArialFont(18);
const QFont g_fontSmall = ArialFont(11);
const QBrush g_brushWhite(Qt::white, Qt::SolidPattern);
const QBrush g_brushLight(QColor(0xf2, 0xf2, 0xf2), Qt::SolidPattern);
const QBrush g_brushGray(QColor(0x99, 0x99, 0x99), Qt::SolidPattern);
// The two grays differ: this palette uses 0x66 (102), the gray brush 0x99 (153).
const QPalette g_paletteGray = TextPalette(QColor(0x66, 0x66, 0x66));
const QPalette g_paletteDark = TextPalette(QColor(0x4d, 0x4d, 0x4d));
const QPalette g_paletteBlack = TextPalette(Qt::black);
}  // namespace

// The references point at the constants above; copy the value before changing it.
const QFont& StatusFontLarge() { return g_fontLarge; }
const QFont& StatusFontMedium() { return g_fontMedium; }
const QFont& StatusFontSmall() { return g_fontSmall; }
const QBrush& StatusBrushWhite() { return g_brushWhite; }
const QBrush& StatusBrushLight() { return g_brushLight; }
const QBrush& StatusBrushGray() { return g_brushGray; }
const QPalette& StatusPaletteGray() { return g_paletteGray; }
const QPalette& StatusPaletteDark() { return g_paletteDark; }
const QPalette& StatusPaletteBlack() { return g_paletteBlack; }
