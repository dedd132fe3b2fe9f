#pragma once
// The vault's trace and file-removal lines.
#include <QString>

// A trace line: level 4, category 128, tag 1.
void VaultTrace(const QString& text);
// " NV > C_KWVault::<operation> DelFile : <path>" at level 5.
void VaultDelFileLog(const QString& operation, const QString& path);
