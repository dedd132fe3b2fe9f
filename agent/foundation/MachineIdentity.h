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

// The first network adapter's address, 12 lower-case hexadecimal digits; empty
// when there is none.
QString MacAddressText();
// The stored "MachineUniqueID" when there is one; otherwise "KW" + the most
// frequent volume serial + the adapter address, stored (scope 3) and returned.
QString GetMachineUniqueId();
// The computer's IPv4 address as dotted text, or "unknown IP".
QString GetWindowsIPAddress();
