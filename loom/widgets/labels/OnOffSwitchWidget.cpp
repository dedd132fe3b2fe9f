/*
 * Implements a two-position switch as a slider that snaps to its ends plus a small state machine.
 * A user's move ends in valueChanged, which UpdateStateFromSlider turns into a pending state and
 * StateChanged(). The owner answers by writing the state, and SetState then places the knob
 * without raising the signal again.
 */
#include "loom/widgets/labels/OnOffSwitchWidget.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionSlider>

#include "loom/widgets/labels/PrivateSlider.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<OnOffSwitchWidget> s_creator("OnOffSwitchWidget");
constexpr int kOnValue = 40;
// Slider values above this count as the on side.
constexpr int kMiddle = 20;
}  // namespace

PrivateSlider::PrivateSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      m_offImage(QStringLiteral(":/widgets/switch_off")),
      m_onImage(QStringLiteral(":/widgets/switch_on")),
      m_currentImage(m_offImage) {
  connect(this, &QSlider::sliderMoved, this, &PrivateSlider::OnSliderMoved);
  connect(this, &QSlider::sliderReleased, this, &PrivateSlider::OnSliderReleased);
  connect(this, &QSlider::actionTriggered, this, &PrivateSlider::OnActionTriggered);
  // Without tracking, a drag moves only the slider position; the value, and with it valueChanged,
  // follows once the knob is released.
  setTracking(false);
}

void PrivateSlider::OnSliderMoved(int) { m_dragged = true; }

// Qt emits actionTriggered after adjusting the position but before copying it into the value, so a
// position set here decides the value. Steps of either size go straight to an end.
void PrivateSlider::OnActionTriggered(int action) {
  switch (action) {
    case SliderSingleStepAdd:
    case SliderPageStepAdd:
    case SliderToMaximum:
      setSliderPosition(maximum());
      break;
    case SliderSingleStepSub:
    case SliderPageStepSub:
    case SliderToMinimum:
      setSliderPosition(minimum());
      break;
    case SliderMove:
      // With a maximum of 40, a knob dropped at 13 goes to 0 and one dropped at 20 goes to 40.
      setSliderPosition(sliderPosition() < maximum() / 2 ? minimum() : maximum());
      break;
    default:
      break;
  }
}

void PrivateSlider::OnSliderReleased() {
  // After a drag the position is left alone: if it differs from the value, QAbstractSlider
  // triggers SliderMove next, and OnActionTriggered snaps it.
  if (m_dragged) {
    m_dragged = false;
    return;
  }
  // A click without drag flips the knob to the other end.
  setSliderPosition(sliderPosition() < maximum() / 2 ? maximum() : minimum());
}

void PrivateSlider::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  QPainter painter(this);
  painter.setBackgroundMode(Qt::OpaqueMode);
  // Between the ends the last picture is kept, so it changes only when the knob reaches the other
  // end.
  if (sliderPosition() == minimum())
    m_currentImage = m_offImage;
  else if (sliderPosition() == maximum())
    m_currentImage = m_onImage;
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // The picture follows the knob but stays whole: a picture as wide as the switch (a
  // track with its knob drawn in) would otherwise lose its ends past the slider's edges.
  const int centred = handle.left() + (handle.width() - m_currentImage.width()) / 2;
  // In a slider 60 wide, a 24 wide picture over a 12 wide handle at 50 would start at 44 and is
  // held at 36. A picture wider than the slider starts at 0.
  const int left = std::clamp(centred, 0, std::max(0, width() - m_currentImage.width()));
  const int top = pos().y() + (height() - m_currentImage.height()) / 2;
  painter.drawImage(QPoint(left, top), m_currentImage);
}

OnOffSwitchWidget::OnOffSwitchWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_slider(new PrivateSlider(this)) {
  m_slider->setRange(0, kOnValue);
  m_slider->setValue(0);
  m_slider->setTracking(false);
  m_slider->setSingleStep(kOnValue);
  m_slider->setPageStep(kOnValue);
  m_slider->setObjectName(QStringLiteral("horizontalSliderOnOff"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_slider);
  connect(m_slider, &QSlider::valueChanged, this, &OnOffSwitchWidget::OnValueChanged);
}

OnOffSwitchWidget::~OnOffSwitchWidget() = default;

QString OnOffSwitchWidget::GetState() const { return CommonTypes::SwitchStateToString(m_state); }

void OnOffSwitchWidget::SetState(const QString& state) {
  // The state must change before the slider moves: setValue() re-enters UpdateStateFromSlider,
  // which then finds knob and state in agreement and emits nothing.
  m_state = CommonTypes::StringToSwitchState(state);
  const bool onSide = m_state == CommonTypes::MoveOn || m_state == CommonTypes::On;
  m_slider->setValue(onSide ? kOnValue : 0);
}

void OnOffSwitchWidget::OnValueChanged(int value) { UpdateStateFromSlider(value); }

// The setValue() calls here re-enter this method through valueChanged. That ends after one round,
// because the slider emits only when its value really changes: in MoveOn, a move to 0 is put back
// to 40, and the nested call finds 40 already set.
void OnOffSwitchWidget::UpdateStateFromSlider(int value) {
  const bool onSide = value > kMiddle;
  switch (m_state) {
    case CommonTypes::Off:
      if (onSide) {
        m_state = CommonTypes::MoveOn;
        emit StateChanged();
      } else {
        m_slider->setValue(0);
      }
      break;
    case CommonTypes::On:
      if (onSide) {
        m_slider->setValue(kOnValue);
      } else {
        m_state = CommonTypes::MoveOff;
        emit StateChanged();
      }
      break;
    case CommonTypes::MoveOn:
      // A pending change holds the knob at its end until the state is written.
      m_slider->setValue(kOnValue);
      break;
    case CommonTypes::MoveOff:
      m_slider->setValue(0);
      break;
  }
}
