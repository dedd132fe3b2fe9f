/*
 * Tells clients a channel's state through two named events, of which this object leaves at most
 * one set at a time.
 */
#include "loom/control/AvailabilityEvents.h"

#include <QDebug>

AvailabilityEvents::AvailabilityEvents(const QString& channelName) {
  QByteArray base = "LoomAvailability_" + channelName.toUtf8();
  if (m_available.Create((base + "_Available").toStdString(), true, false) != plat::kSuccess ||
      m_unavailable.Create((base + "_Unavailable").toStdString(), true, false) != plat::kSuccess)
    qWarning().noquote() << "AvailabilityEvents::AvailabilityEvents Could not create the events of"
                         << channelName;
}

AvailabilityEvents::~AvailabilityEvents() {
  m_available.Reset();
  m_unavailable.Reset();
}

void AvailabilityEvents::SetAvailable() {
  // Resetting before setting leaves a short gap with neither event set, but no moment with both;
  // SetUnavailable keeps the same order.
  m_unavailable.Reset();
  m_available.Set();
}

void AvailabilityEvents::SetUnavailable() {
  m_available.Reset();
  m_unavailable.Set();
}
