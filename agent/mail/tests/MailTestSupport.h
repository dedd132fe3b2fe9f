#pragma once
// Shared set-up of the mail tests: a booted application centre, a copy of the
// sample store registered as the installed Outlook, captured log lines.
#include <QString>
#include <QStringList>

namespace mailtest {

// Writes CoreConf.ini into a fresh folder and boots the centre there (flags 0:
// no log files, no switch); the log lines go to Lines().
// With safeItems the configuration also names the safe item classes
// ("Redemption." and "Safe"), as an installed agent's does.
void BootCentre(bool safeItems = false);
// Copies the sample store into a fresh folder, installs Outlook on it with the
// version value, registers the safe items; returns the store root.
QString InstallSampleStore(const QString& curVer = QStringLiteral("Outlook.Application.14"));
// Copies the sample Outlook Express store into a fresh folder and makes it
// the installed one (setting "OERoot"); returns its root.
QString InstallSampleOEStore();
// The root InstallSampleStore gave last.
QString StoreRoot();
// The agent's cancel key for the booted centre.
QString CancelKey();
void SetCancel(const QString& value);
// Log lines seen since the boot.
QStringList& Lines();
bool Logged(const QString& text);
// The records of a list file.
QStringList ReadList(const QString& path);

}  // namespace mailtest
