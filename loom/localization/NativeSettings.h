#pragma once
// Registry values named by a path text such as
// "HKEY_CURRENT_USER\Software\Norvane\KEL\LOOM\0": the first level names the
// root, the rest the key. Separators may be "\" or "/".
#include <QString>
#include <QVariant>

namespace NativeSettings {

// The value as text; an invalid variant when the key or the value is missing.
QVariant Read(const QString& keyPath, const QString& name);
// Writes a text value, creating the key; false when the path names no root or
// the store refused.
bool Write(const QString& keyPath, const QString& name, const QString& value);

}  // namespace NativeSettings
