#pragma once
// The machine's volume serial and the identifier derived from it.
#include <QString>

// One reading of the system volume's serial, "%04X-%04X" (high 16 bits first).
QString VolumeSerialText();
// The text seen most often in 50 readings; on a tie the one that sorts first.
QString MostFrequentVolumeSerial();
// HashText37 of the most frequent volume serial, read once per process; the
// machine-bound encryption key is derived from it. May start with "-".
QString CachedVolumeSerial();
