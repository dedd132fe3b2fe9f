/*
 * Offers the chart as flat, numbered properties, one set for each slice, so that it can be
 * configured property by property. The getters read from the child widgets behind the private
 * struct, which leaves no second copy of the data in this class.
 */
#pragma once
// Up to three 64-bit quantities as a pie with a title and a legend.
#include <memory>

#include <QColor>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT PieChartWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString loc_title READ title WRITE setTitle)
  Q_PROPERTY(QString loc_labelData1 READ labelData1 WRITE setLabelData1)
  Q_PROPERTY(QString loc_labelData2 READ labelData2 WRITE setLabelData2)
  Q_PROPERTY(QString loc_labelData3 READ labelData3 WRITE setLabelData3)
  Q_PROPERTY(quint64 valueData1 READ valueData1 WRITE setValueData1)
  Q_PROPERTY(quint64 valueData2 READ valueData2 WRITE setValueData2)
  Q_PROPERTY(quint64 valueData3 READ valueData3 WRITE setValueData3)
  Q_PROPERTY(QString colorData1 READ colorStringData1 WRITE setColorData1)
  Q_PROPERTY(QString colorData2 READ colorStringData2 WRITE setColorData2)
  Q_PROPERTY(QString colorData3 READ colorStringData3 WRITE setColorData3)

 public:
  explicit PieChartWidget(QWidget* parent = nullptr);
  // Must be defined where Private is complete, because unique_ptr needs the full type to delete
  // it.
  ~PieChartWidget() override;

  QString title() const;
  void setTitle(const QString& text);
  QString labelData1() const;
  QString labelData2() const;
  QString labelData3() const;
  void setLabelData1(const QString& text);
  void setLabelData2(const QString& text);
  // An empty text hides the third legend row.
  void setLabelData3(const QString& text);

  // Amounts are in a unit of the caller's choice: a slice's size is its share of the sum.
  quint64 valueData1() const;
  quint64 valueData2() const;
  quint64 valueData3() const;
  void setValueData1(quint64 value);
  void setValueData2(quint64 value);
  void setValueData3(quint64 value);
  // Preferable to three single writes when the amounts belong together.
  void setAllValue(quint64 value1, quint64 value2, quint64 value3);

  // The string forms serve the colour properties, which are declared as QString; the QColor
  // overloads spare code the parsing.
  QString colorStringData1() const;
  QString colorStringData2() const;
  QString colorStringData3() const;
  void setColorData1(const QString& color);
  void setColorData2(const QString& color);
  void setColorData3(const QString& color);
  void setColorData1(const QColor& color);
  void setColorData2(const QColor& color);
  void setColorData3(const QColor& color);
  QColor colorData1() const;
  QColor colorData2() const;
  QColor colorData3() const;

  // Builds the child widgets and is already called by the constructor; it is not a way to reset
  // the chart.
  void init();

 private:
  // n is the slice number less one, from 0 to 2, and is not range-checked.
  void SetValue(int n, quint64 value);
  void SetColor(int n, const QColor& color);
  struct Private;
  std::unique_ptr<Private> d;
};
