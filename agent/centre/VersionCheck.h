#pragma once
// The version check: one request to the version-check service, whose one-line
// answer says whether the running version may still be used and may name an
// address to show the user.
#include <QString>

// True when the version may be used (also on every error); false only for a
// "FOR|" answer.
bool VersionCheck(const QString& address);
// Opens field 2 of a "|"-separated answer with the desktop's handler (web
// addresses only).
void OpenVersionCheckUrl(const QString& answer);
