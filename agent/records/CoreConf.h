#pragma once
// "CoreConf.ini": the installation's core configuration, a JSON array of
// entries, plain or, behind the marker "KWC1", scrambled byte by byte.
#include <QString>
#include <cstdint>

class CustoSettings;

// The one byte every scrambled byte is combined with (exclusive or), both ways.
inline constexpr uint8_t kCoreConfScrambleByte = 0xA5;

// New settings owned by the caller, or null when "CoreConf.ini" is absent from
// the folder or cannot be opened. Any other problem is in the settings' error text.
CustoSettings* LoadCoreConf(const QString& folder);
