/*
 * Collects named JSON values from one or more files into a map that owns its own copies. The path
 * overload reads and parses a file, remembers its path for error texts, and hands the tree to the
 * other overload, which checks each entry before storing it. Loads add up: a later value replaces
 * an earlier one of the same name, while the first non-empty description stays. Errors come back
 * as text, and loading stops at the first bad entry.
 */
#include "agent/records/C_KWCustoFile.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWJsonObject.h"

C_KWCustoFile::~C_KWCustoFile() { Clear(); }

// Gathers all problems instead of stopping at the first. Each begins with a space so that it can
// follow the caller's prefix: an entry holding only a numeric name gives " name is not a string
// description is missing value is missing".
QString C_KWCustoFile::CheckEntry(const C_KWJsonObject* entry) {
  if (!entry) return QStringLiteral(" object is null");
  QString problems;
  const C_KWJsonObject* name = entry->Get(QStringLiteral("name"));
  if (!name) problems += QStringLiteral(" name is missing");
  else if (name->GetType() != C_KWJsonObject::TypeString) problems += QStringLiteral(" name is not a string");
  const C_KWJsonObject* description = entry->Get(QStringLiteral("description"));
  if (!description) problems += QStringLiteral(" description is missing");
  else if (description->GetType() != C_KWJsonObject::TypeString)
    problems += QStringLiteral(" description is not a string");
  // The value may be of any JSON type, so only its presence is checked.
  if (!entry->Get(QStringLiteral("value"))) problems += QStringLiteral(" value is missing");
  return problems;
}

QString C_KWCustoFile::LoadFile(const C_KWJsonObject* tree, bool log) {
  // A parse error is reported first, otherwise the type check could hide it behind "is not a JSON
  // array".
  if (tree && tree->GetError() >= 1) return m_fileName + QStringLiteral(" : ") + tree->GetErrorText();
  if (!tree || tree->GetType() != C_KWJsonObject::TypeArray) return m_fileName + QStringLiteral(" is not a JSON array");
  for (int i = 0; i < tree->Count(); ++i) {
    const C_KWJsonObject* entry = tree->At(i);
    // An empty slot is skipped, not reported, so CheckEntry's null text does not arise from here.
    if (!entry) continue;
    const QString where = m_fileName + QStringLiteral(" : data ") + QString::number(i);
    if (entry->GetType() != C_KWJsonObject::TypeObject) return where + QStringLiteral(" is not an object");
    const QString problems = CheckEntry(entry);
    if (!problems.isEmpty()) return where + problems;

    // The unchecked Get() results below rely on CheckEntry having found all three members.
    const QString name = entry->Get(QStringLiteral("name"))->GetString();
    const QString description = entry->Get(QStringLiteral("description"))->GetString();
    // The tree belongs to the caller and may be freed right after loading, so the map needs its
    // own copy.
    auto* value = new C_KWJsonObject(*entry->Get(QStringLiteral("value")));
    auto it = m_values.find(name);
    if (it != m_values.end()) {
      if (log) KWLog(2, 1, 0, QStringLiteral("C_KWCustoFile::LoadFile() Updating : ") + name);
      // The map holds raw pointers, so the replaced value is deleted here; pointers taken earlier
      // through Values() for this name become invalid.
      delete it.value();
      it.value() = value;
    } else {
      if (log) KWLog(2, 1, 0, QStringLiteral("C_KWCustoFile::LoadFile() Adding : ") + name);
      m_values.insert(name, value);
    }
    // The first description that says something is the one kept.
    if (m_descriptions.value(name).isEmpty()) m_descriptions.insert(name, description);
  }
  return QString();
}

QString C_KWCustoFile::LoadFile(const QString& path, bool log) {
  if (!QFileInfo(path).isFile()) return QString();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot open ") + path;
  m_fileName = path;
  const QByteArray bytes = file.readAll();
  std::unique_ptr<C_KWJsonObject> tree(C_KWJsonObject::FromUtf8(bytes.constData(), static_cast<int>(bytes.size())));
  return LoadFile(tree.get(), log);
}

void C_KWCustoFile::SetDescription(const QString& name, const QString& text) {
  // Only names that were loaded can be described; others are ignored.
  if (!m_values.contains(name) || !m_descriptions.contains(name)) return;
  m_descriptions.insert(name, text);
}

QString C_KWCustoFile::GetDescription(const QString& name) const { return m_descriptions.value(name); }

void C_KWCustoFile::Clear() {
  m_descriptions.clear();
  // Clearing the map alone would free the pointers' slots but not the values.
  for (C_KWJsonObject* value : m_values) delete value;
  m_values.clear();
}
