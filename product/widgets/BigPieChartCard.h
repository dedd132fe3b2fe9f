/*
 * Declares a card whose contents can be set by property name, for instance from a style sheet or a
 * form, as well as by direct calls. Text properties end in labels, and the look, colours and
 * values of the slices end in the embedded chart. The numbered colour and value accessors are thin
 * inline wrappers around four private helpers that take an index. The constructor builds the child
 * widgets, so every accessor can rely on them being there.
 */
#pragma once
// A large clickable card of the framework's card family: a pie chart above a
// title (with an optional administrator shield), a status line and a two-line
// description, and an arrow on the right.
#include <QColor>

#include "loom/widgets/cards/BaseCardWidget.h"

class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QVBoxLayout;
class PieChart;
class SmartLabel;

// A property here is a view on a child widget, not a stored value: reading one asks the label or
// the chart for what it holds now.
class BigPieChartCard : public BaseCardWidget {
  Q_OBJECT
  Q_PROPERTY(QString loc_label READ GetLabel WRITE SetLabel)
  Q_PROPERTY(QString loc_description READ GetDescription WRITE SetDescription)
  Q_PROPERTY(QString status READ GetStatus WRITE SetStatus)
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
  explicit BigPieChartCard(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~BigPieChartCard() override;

  QString GetLabel() const;
  void SetLabel(const QString& text);
  QString GetDescription() const;
  void SetDescription(const QString& text);
  // An empty status also means that the status line is hidden.
  QString GetStatus() const;
  void SetStatus(const QString& text);

  // Overrides the base's virtual method, so a change made through a BaseCardWidget pointer
  // rearranges the title row as well.
  void setHasShield(bool on) override;

  // The card still owns the chart: the pointer is good for as long as the card lives, and callers
  // must not delete it.
  PieChart* Chart() const { return piechart; }

  double glowSize() const;
  void setGlowSize(double v);
  double disabledSaturationFactor() const;
  void setDisabledSaturationFactor(double v);
  int disabledAlpha() const;
  void setDisabledAlpha(int v);
  double gradientSaturationFactor() const;
  void setGradientSaturationFactor(double v);
  int gradientAlpha() const;
  void setGradientAlpha(int v);
  QColor emptyColor() const;
  void setEmptyColor(const QColor& c);
  QColor glowColor() const;
  void setGlowColor(const QColor& c);
  bool outline() const;
  void setOutline(bool on);
  // A Q_PROPERTY accessor cannot take an index, so each slice needs named functions of its own.
  // For example, setValue3(25.0) calls SetValueOf(3, 25.0), which calls SetValue(3, 25.0) on the
  // chart. One more slice would need four functions here and two more Q_PROPERTY lines above.
  QColor color0() const { return ColorOf(0); }
  void setColor0(const QColor& c) { SetColorOf(0, c); }
  double value0() const { return ValueOf(0); }
  void setValue0(double v) { SetValueOf(0, v); }
  QColor color1() const { return ColorOf(1); }
  void setColor1(const QColor& c) { SetColorOf(1, c); }
  double value1() const { return ValueOf(1); }
  void setValue1(double v) { SetValueOf(1, v); }
  QColor color2() const { return ColorOf(2); }
  void setColor2(const QColor& c) { SetColorOf(2, c); }
  double value2() const { return ValueOf(2); }
  void setValue2(double v) { SetValueOf(2, v); }
  QColor color3() const { return ColorOf(3); }
  void setColor3(const QColor& c) { SetColorOf(3, c); }
  double value3() const { return ValueOf(3); }
  void setValue3(double v) { SetValueOf(3, v); }
  QColor color4() const { return ColorOf(4); }
  void setColor4(const QColor& c) { SetColorOf(4, c); }
  double value4() const { return ValueOf(4); }
  void setValue4(double v) { SetValueOf(4, v); }
  QColor color5() const { return ColorOf(5); }
  void setColor5(const QColor& c) { SetColorOf(5, c); }
  double value5() const { return ValueOf(5); }
  void setValue5(double v) { SetValueOf(5, v); }
  QColor color6() const { return ColorOf(6); }
  void setColor6(const QColor& c) { SetColorOf(6, c); }
  double value6() const { return ValueOf(6); }
  void setValue6(double v) { SetValueOf(6, v); }
  QColor color7() const { return ColorOf(7); }
  void setColor7(const QColor& c) { SetColorOf(7, c); }
  double value7() const { return ValueOf(7); }
  void setValue7(double v) { SetValueOf(7, v); }
  QColor color8() const { return ColorOf(8); }
  void setColor8(const QColor& c) { SetColorOf(8, c); }
  double value8() const { return ValueOf(8); }
  void setValue8(double v) { SetValueOf(8, v); }
  QColor color9() const { return ColorOf(9); }
  void setColor9(const QColor& c) { SetColorOf(9, c); }
  double value9() const { return ValueOf(9); }
  void setValue9(double v) { SetValueOf(9, v); }

 private:
  // Meant to run once, from the constructor: a widget can have only one top-level layout, and a
  // second run would create all the children again.
  void SetupUi();
  void RetranslateUi();
  QColor ColorOf(int index) const;
  void SetColorOf(int index, const QColor& color);
  double ValueOf(int index) const;
  void SetValueOf(int index, double value);
  // Shared by the constructor and setHasShield, so the card returns to exactly its initial title
  // arrangement when the shield goes.
  void LayoutTitleWithoutShield();

  // The pointers below are null only until SetupUi has run. They do not own anything; Qt's parents
  // and layouts free the objects.
  QVBoxLayout* verticalLayout = nullptr;
  QHBoxLayout* layoutIcon = nullptr;
  PieChart* piechart = nullptr;
  QHBoxLayout* layoutTitle = nullptr;
  // A spacer is not a QObject and cannot be found by name later, so this pointer and
  // titleSpacerRight are the way to resize them.
  QSpacerItem* titleSpacerLeft = nullptr;
  // Shown and hidden as a whole by setHasShield; shieldIcon inside it is only asked for its
  // pixmap.
  QWidget* shieldContainer = nullptr;
  QVBoxLayout* shieldLayout = nullptr;
  QLabel* shieldIcon = nullptr;
  SmartLabel* loc_label = nullptr;
  QSpacerItem* titleSpacerRight = nullptr;
  QVBoxLayout* verticalLayoutRight = nullptr;
  QLabel* arrowIcon = nullptr;
  SmartLabel* loc_status = nullptr;
  QWidget* descriptionContainer = nullptr;
  QVBoxLayout* verticalLayout3 = nullptr;
  SmartLabel* loc_description = nullptr;
};
