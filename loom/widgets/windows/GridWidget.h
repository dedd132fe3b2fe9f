/*
 * Declares a container whose column count, margin and spacing are Qt properties that it passes on
 * to a single layout object.
 */
#pragma once
// A frame that puts every child widget into a grid of a settable number of columns.
#include <QFrame>

#include "loom/widgets/LoomWidgetsExport.h"

class SmartGridLayout;

class LOOMWIDGETS_EXPORT GridWidget : public QFrame {
  Q_OBJECT
  Q_PROPERTY(int columns READ getColumns WRITE setColumns)
  Q_PROPERTY(int margin READ getMargin WRITE setMargin)
  Q_PROPERTY(int spacing READ getSpacing WRITE setSpacing)

 public:
  explicit GridWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~GridWidget() override;

  int getColumns() const;
  void setColumns(int columns);
  int getMargin() const;
  void setMargin(int margin);
  int getSpacing() const;
  void setSpacing(int spacing);

 protected:
  void childEvent(QChildEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Relayout();
  int m_columns = 2;
  int m_margin = 0;
  int m_spacing = -1;
  // Must stay below the three numbers: members are initialised in this order, and the constructor
  // passes them to the layout when they already hold 2, 0 and -1.
  SmartGridLayout* m_layout;
};
