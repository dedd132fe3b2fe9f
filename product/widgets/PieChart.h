/*
 * Declares a widget that keeps ten values with their colours and paints them as a pie. The
 * numbered accessors are thin wrappers that lead to GetValue, SetValue, GetColor and SetColor,
 * where the index is checked. Appearance setters schedule a repaint, while a new value or colour
 * is painted at once. Painting reads the stored fields and changes none of them.
 */
#pragma once
// A circular chart of up to ten slices over a soft glow; declarations supply the
// values and colours.
#include <QColor>
#include <QList>
#include <QWidget>

// Each slice has its own pair of properties, since Q_PROPERTY names are fixed when the class is
// compiled; a change of kSlices means changing these lists and the numbered accessors as well.
class PieChart : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double glowSize READ glowSize WRITE setGlowSize)
  Q_PROPERTY(double disabledSaturationFactor READ disabledSaturationFactor WRITE setDisabledSaturationFactor)
  Q_PROPERTY(int disabledAlpha READ disabledAlpha WRITE setDisabledAlpha)
  Q_PROPERTY(double gradientSaturationFactor READ gradientSaturationFactor WRITE setGradientSaturationFactor)
  Q_PROPERTY(int gradientAlpha READ gradientAlpha WRITE setGradientAlpha)
  Q_PROPERTY(QColor emptyColor READ emptyColor WRITE setEmptyColor)
  Q_PROPERTY(QColor glowColor READ glowColor WRITE setGlowColor)
  Q_PROPERTY(bool outline READ outline WRITE setOutline)
  Q_PROPERTY(QColor color0 READ color0 WRITE setColor0)
  Q_PROPERTY(QColor color1 READ color1 WRITE setColor1)
  Q_PROPERTY(QColor color2 READ color2 WRITE setColor2)
  Q_PROPERTY(QColor color3 READ color3 WRITE setColor3)
  Q_PROPERTY(QColor color4 READ color4 WRITE setColor4)
  Q_PROPERTY(QColor color5 READ color5 WRITE setColor5)
  Q_PROPERTY(QColor color6 READ color6 WRITE setColor6)
  Q_PROPERTY(QColor color7 READ color7 WRITE setColor7)
  Q_PROPERTY(QColor color8 READ color8 WRITE setColor8)
  Q_PROPERTY(QColor color9 READ color9 WRITE setColor9)
  Q_PROPERTY(double value0 READ value0 WRITE setValue0)
  Q_PROPERTY(double value1 READ value1 WRITE setValue1)
  Q_PROPERTY(double value2 READ value2 WRITE setValue2)
  Q_PROPERTY(double value3 READ value3 WRITE setValue3)
  Q_PROPERTY(double value4 READ value4 WRITE setValue4)
  Q_PROPERTY(double value5 READ value5 WRITE setValue5)
  Q_PROPERTY(double value6 READ value6 WRITE setValue6)
  Q_PROPERTY(double value7 READ value7 WRITE setValue7)
  Q_PROPERTY(double value8 READ value8 WRITE setValue8)
  Q_PROPERTY(double value9 READ value9 WRITE setValue9)

 public:
  // Valid indexes run from 0 to 9, and both lists hold exactly this many entries from construction
  // on.
  static constexpr int kSlices = 10;
  // Starts with values 25 and 5, the rest 0, and hues 25 degrees apart, so a new chart already
  // shows two slices.
  explicit PieChart(QWidget* parent = nullptr);

  double glowSize() const { return m_glowSize; }
  // The share of the radius left to the glow, meant for 0 to 1 because 1 minus it is used as a
  // gradient position.
  void setGlowSize(double v);
  double disabledSaturationFactor() const { return m_disabledSaturationFactor; }
  void setDisabledSaturationFactor(double v);
  int disabledAlpha() const { return m_disabledAlpha; }
  void setDisabledAlpha(int v);
  double gradientSaturationFactor() const { return m_gradientSaturationFactor; }
  void setGradientSaturationFactor(double v);
  int gradientAlpha() const { return m_gradientAlpha; }
  // Alpha at the far end of the gradient. With 255 and a gradient saturation factor of 1, an
  // opaque colour in an enabled chart fills its slice evenly.
  void setGradientAlpha(int v);
  QColor emptyColor() const { return m_emptyColor; }
  void setEmptyColor(const QColor& c);
  QColor glowColor() const { return m_glowColor; }
  void setGlowColor(const QColor& c);
  bool outline() const { return m_outline; }
  void setOutline(bool on);

  // An index outside the range gives an invalid QColor.
  QColor GetColor(int index) const;
  // Ignores an index outside the range.
  void SetColor(int index, const QColor& color);
  double GetValue(int index) const;
  // Negative, infinite and NaN values are stored as 0, so GetValue then returns 0 rather than what
  // was passed.
  void SetValue(int index, double value);
  double Total() const { return m_total; }

  // The colour with its saturation scaled (truncated) and its alpha replaced.
  static QColor Adjusted(const QColor& color, double saturationFactor, int alpha);

  QColor color0() const { return GetColor(0); }
  void setColor0(const QColor& c) { SetColor(0, c); }
  double value0() const { return GetValue(0); }
  void setValue0(double v) { SetValue(0, v); }
  QColor color1() const { return GetColor(1); }
  void setColor1(const QColor& c) { SetColor(1, c); }
  double value1() const { return GetValue(1); }
  void setValue1(double v) { SetValue(1, v); }
  QColor color2() const { return GetColor(2); }
  void setColor2(const QColor& c) { SetColor(2, c); }
  double value2() const { return GetValue(2); }
  void setValue2(double v) { SetValue(2, v); }
  QColor color3() const { return GetColor(3); }
  void setColor3(const QColor& c) { SetColor(3, c); }
  double value3() const { return GetValue(3); }
  void setValue3(double v) { SetValue(3, v); }
  QColor color4() const { return GetColor(4); }
  void setColor4(const QColor& c) { SetColor(4, c); }
  double value4() const { return GetValue(4); }
  void setValue4(double v) { SetValue(4, v); }
  QColor color5() const { return GetColor(5); }
  void setColor5(const QColor& c) { SetColor(5, c); }
  double value5() const { return GetValue(5); }
  void setValue5(double v) { SetValue(5, v); }
  QColor color6() const { return GetColor(6); }
  void setColor6(const QColor& c) { SetColor(6, c); }
  double value6() const { return GetValue(6); }
  void setValue6(double v) { SetValue(6, v); }
  QColor color7() const { return GetColor(7); }
  void setColor7(const QColor& c) { SetColor(7, c); }
  double value7() const { return GetValue(7); }
  void setValue7(double v) { SetValue(7, v); }
  QColor color8() const { return GetColor(8); }
  void setColor8(const QColor& c) { SetColor(8, c); }
  double value8() const { return GetValue(8); }
  void setValue8(double v) { SetValue(8, v); }
  QColor color9() const { return GetColor(9); }
  void setColor9(const QColor& c) { SetColor(9, c); }
  double value9() const { return GetValue(9); }
  void setValue9(double v) { SetValue(9, v); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // angle is input and output: minus the sixteenths of a degree already used, starting at 0. A
  // span of 0 draws nothing and leaves it unchanged.
  void DrawSlice(class QPainter& painter, const QRect& square, const QPointF& centre, int& angle, int span,
                 const QColor& color) const;

  QList<double> m_values;
  QList<QColor> m_colors;
  // Cached sum of m_values; new code that writes the values must refresh it too, or the slices no
  // longer fill the circle.
  double m_total = 0.0;
  double m_glowSize = 0.1;
  // Used only while the widget is disabled. At 1.0 the saturation stays, so by default only the
  // alpha tells a disabled chart from an enabled one.
  double m_disabledSaturationFactor = 1.0;
  int m_disabledAlpha = 127;
  double m_gradientSaturationFactor = 1.0;
  // Replaces the colour's alpha instead of scaling it, so it is the same for disabled slices.
  int m_gradientAlpha = 80;
  QColor m_emptyColor = Qt::lightGray;
  QColor m_glowColor = Qt::white;
  // When on, each slice is edged with a cosmetic pen in its own colour, whose width does not grow
  // with the painter's scale.
  bool m_outline = false;
};
