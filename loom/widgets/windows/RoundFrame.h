/*
 * Keeps the border settings, the four line widgets and the cached mask that the event filter works
 * on. The line class is a friend because it paints through the private PaintLine.
 */
#pragma once
// A plain widget that draws a rounded border around its children and clips its
// direct children to the rounded inside.
#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QWidget>

class RoundFrameLine;

class RoundFrame : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
  Q_PROPERTY(int borderRadius READ borderRadius WRITE setBorderRadius)
  Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth)

 public:
  explicit RoundFrame(QWidget* parent = nullptr);
  ~RoundFrame() override;

  QColor borderColor() const { return m_borderColor; }
  void setBorderColor(const QColor& color) { m_borderColor = color; }
  int borderRadius() const { return m_borderRadius; }
  void setBorderRadius(int radius) { m_borderRadius = radius; }
  int borderWidth() const { return m_borderWidth; }
  void setBorderWidth(int width) { m_borderWidth = width; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class RoundFrameLine;
  void MaskChild(QObject* child);
  void LayoutLines();
  const QPixmap& MaskPixmap();
  void PaintLine(RoundFrameLine* line);

  bool m_designerMode;
  QPainterPath m_outline;
  QColor m_borderColor{153, 153, 153, 255};
  int m_borderRadius = 5;
  int m_borderWidth = 1;
  // Null means out of date: a resize clears it and MaskPixmap builds it again on demand.
  QPixmap m_mask;
  // Null in designer mode; QPointer also clears it if the line is deleted.
  QPointer<RoundFrameLine> m_left;
  QPointer<RoundFrameLine> m_top;
  QPointer<RoundFrameLine> m_right;
  QPointer<RoundFrameLine> m_bottom;
  // The same four lines, for raising them together and telling them from content.
  QSet<QWidget*> m_lines;
};
