#pragma once

#include <QString>

#include "platform/NamedEvent.h"

// The two manual-reset events that tell clients whether the server of a
// channel runs: "LoomAvailability_<channel>_Available" and "…_Unavailable".
class AvailabilityEvents {
 public:
  explicit AvailabilityEvents(const QString& channelName);
  ~AvailabilityEvents();
  void SetAvailable();
  void SetUnavailable();

 private:
  plat::NamedEvent m_available;
  plat::NamedEvent m_unavailable;
};
