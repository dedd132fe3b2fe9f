/*
 * Keeps the interaction state of a card in one set of bits and offers subclasses the pieces that
 * act on it. Subclasses should change the bits through SetState() and then call SetGlow() and
 * update(), since SetState() itself neither lights nor repaints anything. The protected event
 * handlers can be extended by calling the base version first or by falling back to it.
 */
#pragma once
// A clickable tile: it shades itself while hovered, pressed or focused, lights a glow
// frame behind itself, highlights its labels and emits clicked() on a click or on
// Space, Return or Enter.
#include <QBrush>
#include <QFrame>
#include <QIcon>
#include <QPainterPath>

#include "loom/widgets/LoomWidgetsExport.h"

class QLabel;

class LOOMWIDGETS_EXPORT BaseCardWidget : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QColor baseColor READ GetBaseColor WRITE SetBaseColor)
  Q_PROPERTY(QIcon arrowIcon READ arrowIcon WRITE setArrowIcon)
  Q_PROPERTY(QString arrowWidget READ arrowWidget WRITE setArrowWidget)
  Q_PROPERTY(bool hasShield READ hasShield WRITE setHasShield)
  Q_PROPERTY(QString clickData READ clickData WRITE setClickData)

 public:
  // The values are bits and can be combined: a card pressed while focused has state 5.
  enum CardStateFlag { None = 0, Pressed = 1, Hovered = 2, Focused = 4 };

  explicit BaseCardWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~BaseCardWidget() override;

  QColor GetBaseColor() const;
  void SetBaseColor(const QColor& color);
  QIcon arrowIcon() const;
  void setArrowIcon(const QIcon& icon);
  QString arrowWidget() const;
  void setArrowWidget(const QString& name);
  QString clickData() const;
  void setClickData(const QString& data);

  virtual bool hasShield() const;
  virtual void setHasShield(bool on);

  QSize sizeHint() const override;

 signals:
  void clicked();
  // As clicked is overloaded, a connection by member pointer has to name the overload, for
  // instance with qOverload.
  void clicked(QString clickData);
  void pressed();
  void released();

 public slots:
  // Virtual, so an override also changes what the mouse and the keys trigger.
  virtual void click();

 protected:
  bool inside(const QPoint& point) const;
  QPainterPath DrawArea() const;
  void SetState(CardStateFlag flag, bool on);
  // Always false for None; compare State() with None instead.
  bool HasState(CardStateFlag flag) const { return (m_state & flag) != 0; }
  int State() const { return m_state; }
  void SetGlowEffectVisible(bool visible);
  void SetLabelsHighlighted(bool highlighted);
  void SetGlow(bool on);
  void SetArrowIcon(QLabel* label, bool highlighted);
  const QBrush& BaseBrush() const { return m_baseBrush; }
  const QBrush& DarkBrush() const { return m_darkBrush; }

  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int m_state = None;
  QBrush m_baseBrush;
  // Derived from the base colour in SetBaseColor() and must change together with it.
  QBrush m_darkBrush;
  bool m_hasShield = false;
  QIcon m_arrowIcon;
  QString m_arrowWidget;
  // True while SetGlowEffectVisible() runs.
  bool m_glowGuard = false;
  QString m_clickData;
};
