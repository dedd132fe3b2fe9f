/*
 * The widget forwards its path, alignment and brush properties to three PixmapWrapper objects,
 * whose setters return a bool that decides whether the widget repaints. Loading is driven by path
 * changes and resizes, while painting reads what is already held. The shadow settings and the
 * inactive-colour switch belong to the widget itself.
 */
#pragma once
// The decorative band at the top of the framework's windows: a background brush,
// up to three image layers read only in the part that shows, and soft edge shadows.
#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

// One image layer: its path, alignment, brush and the loaded visible part.
class PixmapWrapper {
 public:
  explicit PixmapWrapper(QObject* owner = nullptr);
  virtual ~PixmapWrapper() = default;

  bool SetImagePath(const QString& path);
  bool SetAlignment(const QString& text);
  bool SetBrush(const QBrush& brush);
  QString GetImagePath() const { return m_path; }
  QString GetAlignmentText() const { return m_alignmentText; }
  Qt::Alignment GetAlignment() const { return m_alignment; }
  QBrush GetBrush() const { return m_brush; }
  const QPixmap& GetPixmap() const { return m_pixmap; }
  // An empty list loads the part that shows in the owner; a list with entries is refused with a
  // warning and false.
  bool LoadImageSections(const QList<QRect>& sections);
  // The cache key of the part loaded last (empty before any load).
  QString LastCacheKey() const { return m_lastKey; }

 private:
  // Not owned. It is cast to QWidget at load time for its size and layout direction, so it must
  // still exist whenever a load runs.
  QObject* m_owner;
  Qt::Alignment m_alignment = Qt::AlignCenter;
  // Kept as written, so the getter returns the caller's own text and an equal text is recognised;
  // m_alignment holds the flags parsed from it.
  QString m_alignmentText;
  QString m_path;
  // Null until a load fills it and again after the path changes; painting skips a null pixmap.
  QPixmap m_pixmap;
  QBrush m_brush;
  QString m_lastKey;
};

class LOOMWIDGETS_EXPORT BannerWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString backgroundImagePath READ backgroundImagePath WRITE setBackgroundImagePath)
  Q_PROPERTY(QString backgroundAlignment READ backgroundAlignment WRITE setBackgroundAlignment)
  Q_PROPERTY(QBrush backgroundColor READ backgroundColor WRITE setBackgroundColor)
  Q_PROPERTY(QString middleImagePath READ middleImagePath WRITE setMiddleImagePath)
  Q_PROPERTY(QString middleAlignment READ middleAlignment WRITE setMiddleAlignment)
  Q_PROPERTY(QString topmostImagePath READ topmostImagePath WRITE setTopmostImagePath)
  Q_PROPERTY(QString topmostAlignment READ topmostAlignment WRITE setTopmostAlignment)
  Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)
  Q_PROPERTY(int shadowWidth READ shadowWidth WRITE setShadowWidth)
  Q_PROPERTY(Shadows shadows READ shadows WRITE setShadows)
  Q_PROPERTY(bool inactiveColorActivate READ inactiveColorActivate WRITE setInactiveColorActivate)

 public:
  // One bit for each edge, so edges combine: TopShadow | BottomShadow is 12.
  enum Shadow { LeftShadow = 1, RightShadow = 2, TopShadow = 4, BottomShadow = 8 };
  Q_DECLARE_FLAGS(Shadows, Shadow)
  Q_FLAG(Shadows)

  static const int HORIZONTAL_MARGIN;

  explicit BannerWidget(QWidget* parent = nullptr);
  ~BannerWidget() override;

  QString backgroundImagePath() const;
  void setBackgroundImagePath(const QString& path);
  QString backgroundAlignment() const;
  void setBackgroundAlignment(const QString& alignment);
  QBrush backgroundColor() const;
  void setBackgroundColor(const QBrush& brush);
  QString middleImagePath() const;
  void setMiddleImagePath(const QString& path);
  QString middleAlignment() const;
  void setMiddleAlignment(const QString& alignment);
  QString topmostImagePath() const;
  void setTopmostImagePath(const QString& path);
  QString topmostAlignment() const;
  void setTopmostAlignment(const QString& alignment);
  QColor shadowColor() const;
  void setShadowColor(const QColor& color);
  int shadowWidth() const;
  void setShadowWidth(int width);
  Shadows shadows() const;
  void setShadows(Shadows shadows);
  bool inactiveColorActivate() const;
  void setInactiveColorActivate(bool on);

  // The washed colour an inactive window paints in place of c.
  static QColor WashedColor(const QColor& c);
  // Index 0 is the background, 1 the middle layer and any other value the topmost. The reference
  // points into the widget's private data and ends with the widget.
  const PixmapWrapper& Layer(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Private;
  void BuildStrip();
  // Owned: created in the constructor and deleted in the destructor.
  Private* d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BannerWidget::Shadows)
