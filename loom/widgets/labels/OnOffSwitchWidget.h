#pragma once
// A two-position switch: a change by the user enters a pending state ("MoveOn",
// "MoveOff") that only a write of the state property ends.
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"

class PrivateSlider;

class LOOMWIDGETS_EXPORT OnOffSwitchWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString state READ GetState WRITE SetState)

 public:
  explicit OnOffSwitchWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~OnOffSwitchWidget() override;

  QString GetState() const;
  void SetState(const QString& state);

 signals:
  void StateChanged();

 public slots:
  virtual void OnValueChanged(int value);

 private:
  void UpdateStateFromSlider(int value);
  CommonTypes::SwitchState m_state = CommonTypes::Off;
  PrivateSlider* m_slider;
};
