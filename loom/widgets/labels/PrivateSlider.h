#pragma once
// The knob of the on/off switch: it always snaps to one end and draws the switch pictures.
#include <QImage>
#include <QSlider>

class PrivateSlider : public QSlider {
  Q_OBJECT

 public:
  explicit PrivateSlider(QWidget* parent = nullptr);

 private slots:
  void OnSliderMoved(int value);
  void OnSliderReleased();
  void OnActionTriggered(int action);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_dragged = false;
  QImage m_offImage;
  QImage m_onImage;
  QImage m_currentImage;
};
