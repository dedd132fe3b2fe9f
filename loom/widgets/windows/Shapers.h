#pragma once
// Shapers: the shape of a frameless window or a balloon and what is drawn around
// it. A plain shaper only masks its widget; the shadow shapers render a soft band
// along the outline into an image, kept until the next resize or setting.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimeLine>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"

class AbstractShaper : public QObject {
  Q_OBJECT

 public:
  explicit AbstractShaper(QWidget* widget);

  // mode 0 adds the path to the shape; any other mode only cuts what came before.
  virtual void AddShapePath(const QPainterPath& path, int mode);
  virtual void SetWidgetPath(const QPainterPath& path, QWidget* widget);
  virtual QPoint GetContentOffset() = 0;
  virtual QPainterPath GetWidgetPath(QWidget* widget);
  virtual QRect GetShapeRect() = 0;
  virtual QPainterPath GetShape();
  virtual void Paint() = 0;
  virtual void SetBorderLineWidth(int width) = 0;
  virtual void SetBorderLineColor(const QColor& color) = 0;
  virtual void SetShadowStyle(const CommonTypes::ShaperStyles& style) = 0;
  virtual int GetShadowWidth() = 0;
  virtual void SetShadowWidth(int width) = 0;
  virtual QPainterPath GetShadowArea() = 0;
  virtual void SetShadowColor(const QColor& color) = 0;
  virtual void SetShadowVisible(bool visible) = 0;
  virtual void SetShadowStartAlpha(unsigned char alpha) = 0;
  virtual void SetShadowEndAlpha(unsigned char alpha) = 0;

  QWidget* Widget() const { return m_widget; }

 public slots:
  virtual void ResetShape();
  virtual void ReserveShadowMargins(bool fixSize);
  virtual void Render() = 0;

 protected:
  struct Entry {
    QPainterPath path;
    int mode;
  };
  QWidget* m_widget;
  bool m_rendered = false;
  QList<Entry> m_entries;
  QPainterPath m_shape;
  bool m_shapeComputed = false;
  QHash<QWidget*, QPainterPath> m_widgetPaths;
};

class PlainShaper : public AbstractShaper {
  Q_OBJECT

 public:
  explicit PlainShaper(QWidget* widget) : AbstractShaper(widget) {}
  QPoint GetContentOffset() override { return {}; }
  QRect GetShapeRect() override { return m_widget->rect(); }
  void Paint() override { Render(); }
  void SetBorderLineWidth(int) override {}
  void SetBorderLineColor(const QColor&) override {}
  void SetShadowStyle(const CommonTypes::ShaperStyles&) override {}
  int GetShadowWidth() override { return 0; }
  void SetShadowWidth(int) override {}
  QPainterPath GetShadowArea() override { return {}; }
  void SetShadowColor(const QColor&) override {}
  void SetShadowVisible(bool) override {}
  void SetShadowStartAlpha(unsigned char) override {}
  void SetShadowEndAlpha(unsigned char) override {}
  void Render() override;
};

// What a form designer shows in place of a window shadow: a white band with a dotted stripe.
class DesignerShadowShaper : public AbstractShaper {
  Q_OBJECT

 public:
  DesignerShadowShaper(QWidget* widget, int shadowWidth) : AbstractShaper(widget), m_width(shadowWidth) {}
  QPoint GetContentOffset() override { return {}; }
  QRect GetShapeRect() override { return m_widget->rect(); }
  void Paint() override;
  void SetBorderLineWidth(int) override {}
  void SetBorderLineColor(const QColor&) override {}
  void SetShadowStyle(const CommonTypes::ShaperStyles&) override {}
  int GetShadowWidth() override { return m_width; }
  void SetShadowWidth(int width) override { m_width = width; }
  QPainterPath GetShadowArea() override { return {}; }
  void SetShadowColor(const QColor&) override {}
  void SetShadowVisible(bool) override {}
  void SetShadowStartAlpha(unsigned char) override {}
  void SetShadowEndAlpha(unsigned char) override {}
  void Render() override;

 private:
  int m_width;
  QPainterPath m_area;
};

class AbstractShadowShaper : public AbstractShaper {
  Q_OBJECT

 public:
  AbstractShadowShaper(QWidget* widget, int shadowWidth);
  AbstractShadowShaper(QWidget* widget, int shadowWidth, const QColor& color, CommonTypes::ShaperStyles style,
                       unsigned char startAlpha, unsigned char endAlpha, int borderLineWidth,
                       const QColor& borderLineColor);

  QPoint GetContentOffset() override;
  QRect GetShapeRect() override { return m_image.rect(); }
  void SetBorderLineWidth(int width) override;
  void SetBorderLineColor(const QColor& color) override;
  void SetShadowStyle(const CommonTypes::ShaperStyles& style) override;
  int GetShadowWidth() override { return m_width; }
  void SetShadowWidth(int width) override;
  QPainterPath GetShadowArea() override;
  void SetShadowColor(const QColor& color) override;
  void SetShadowVisible(bool visible) override;
  void SetShadowStartAlpha(unsigned char alpha) override;
  void SetShadowEndAlpha(unsigned char alpha) override;
  void ResetShape() override;
  void Render() override;

  const QImage& ShadowImage() const { return m_image; }
  bool IsRendered() const { return m_rendered; }

 protected:
  QImage m_image;
  QPainterPath m_area;
  bool m_areaComputed = false;
  int m_width;
  bool m_visible = true;
  QPen m_pen;
  QColor m_color{50, 50, 50, 255};
  CommonTypes::ShaperStyles m_style;
  int m_startAlpha = 0;
  int m_endAlpha = 127;
  int m_borderLineWidth = 2;
  QColor m_borderLineColor{QStringLiteral("#4d4d4d")};
};

// The shadow of a child widget (the balloons): the widget paints its own
// background inside the shape and the shadow outside it.
class WidgetShadowShaper : public AbstractShadowShaper {
  Q_OBJECT

 public:
  using AbstractShadowShaper::AbstractShadowShaper;
  void Paint() override;
};

// The shadow of a top-level window, drawn by a transparent overlay above the
// window's children so that it reaches over the window's own translucent margin.
class WindowShadowShaper : public AbstractShadowShaper {
  Q_OBJECT

 public:
  class OverlayWidget : public QWidget {
   public:
    OverlayWidget(WindowShadowShaper* shaper, QWidget* window);
    ~OverlayWidget() override;
    void UpdateMask();

   protected:
    void paintEvent(QPaintEvent* event) override;

   private:
    WindowShadowShaper* m_shaper;
    bool m_hadTranslucentBackground;
  };

  WindowShadowShaper(QWidget* window, int shadowWidth, const QColor& color, CommonTypes::ShaperStyles style,
                     unsigned char startAlpha, unsigned char endAlpha, int borderLineWidth,
                     const QColor& borderLineColor);
  ~WindowShadowShaper() override;

  void Paint() override { Render(); }
  void ResetShape() override { ReserveShadowMargins(true); }
  void ReserveShadowMargins(bool fixSize) override;
  void Render() override;

  OverlayWidget* Overlay() const { return m_overlay; }

  // The band composed over what lies below it, limited to `region` (widget
  // coordinates): through a painter on any device, or written straight into a
  // premultiplied image whose pixel (0, 0) is the widget's `origin`. The image
  // form gives the same bytes as the painter and refuses (false) other formats.
  LOOMWIDGETS_EXPORT void ComposeBand(QPainter& painter, const QRegion& region) const;
  LOOMWIDGETS_EXPORT bool ComposeBand(QImage& target, const QPoint& origin, const QRegion& region) const;

 private:
  friend class OverlayWidget;
  void RenderOverlayLayers();
  void SortBandPixels(const QRegion& band);
  OverlayWidget* m_overlay;
  // What the overlay draws, rendered with the shadow: the border line, and the
  // shape's coverage (opaque inside, clear outside) that keeps what lies inside.
  QImage m_borderImage;
  QImage m_keepImage;
  // Most of the band does not depend on what the window painted below it: outside
  // the shape only the shadow remains, and under an opaque border line only the
  // line. Those pixels are kept final in one image and copied; where the shape
  // keeps the window's pixels and no line crosses, only the shadow goes under
  // them; the rest (the antialiased edge) is composed step by step. Each kind goes in batches of at most a few dozen rows: Qt
  // hands longer blends to its thread pool, and for a band this thin the
  // hand-off costs far more than the blend.
  struct Batch {
    QList<QRect> rects;
    QRegion area;
    QRect bounds;
    // Where each rectangle's pixels start in its kind's packed copies.
    QList<qsizetype> offsets;
  };
  // The band's own pixels, rectangle after rectangle, for writing in place:
  // a few dozen kilobytes read in order instead of a row of each of several
  // window-sized images.
  QList<quint32> m_finalPacked, m_underPacked, m_borderPacked, m_keepPacked, m_shadowPacked;
  QImage m_finalImage;
  QList<Batch> m_finalBatches;
  QList<Batch> m_underBatches;
  QList<Batch> m_composedBatches;
};

// A plain child widget with a soft shadow and an optional grow-in show effect.
class ShapedWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool showEffectEnabled READ GetShowEffectEnabled WRITE SetShowEffectEnabled)
  Q_PROPERTY(int shadowWidth READ GetShadowWidth WRITE SetShadowWidth)

 public:
  explicit ShapedWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  virtual void SetShadowWidth(int width);
  virtual int GetShadowWidth() { return m_shadowWidth; }
  virtual void SetShowEffectEnabled(bool enabled);
  virtual bool GetShowEffectEnabled() { return m_showEffect; }
  virtual void CreateShape();
  virtual QPoint GetShowEffectOrigin() { return m_origin; }

  AbstractShaper* Shaper() const { return m_shaper; }
  QTimeLine* ShowTimeLine() const { return m_timeLine; }

 public slots:
  void setVisible(bool visible) override;
  virtual void updateShowEffect(qreal value);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  AbstractShaper* m_shaper;
  int m_shadowWidth = 6;
  bool m_showEffect = false;
  QTimeLine* m_timeLine;
  bool m_startPending = false;
  QSize m_fullSize;
  QPoint m_origin;
};
