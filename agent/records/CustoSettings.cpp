/*
 * Sorts the entries of a parsed configuration into one map for each type of value, then answers
 * lookups by name from those maps. The constructor does all the filling; problems with single
 * entries are gathered in the error text while the other entries are still stored. A name lives in
 * at most one map, which Contains() ensures during the filling.
 */
#include "agent/records/CustoSettings.h"

#include "agent/records/C_KWCustoFile.h"
#include "agent/records/C_KWJsonObject.h"

CustoSettings::CustoSettings(const C_KWJsonObject* tree) {
  if (!tree) return;
  C_KWCustoFile file;
  m_error = file.LoadFile(tree, false);
  // Malformed entries end the work here, before any map is touched.
  if (!m_error.isEmpty()) return;
  const auto& values = file.Values();
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    const QString& name = it.key();
    const C_KWJsonObject* value = it.value();
    if (!value) {
      m_error += name + QStringLiteral(" is not defined\n");
      continue;
    }
    // The check covers all five maps, so a name already stored is refused even if its new value
    // has another type, and the first value stays.
    if (Contains(name)) {
      m_error += name + QStringLiteral(" is already defined\n");
      continue;
    }
    switch (value->GetType()) {
      case C_KWJsonObject::TypeNull:
        m_error += name + QStringLiteral(" is null\n");
        break;
      case C_KWJsonObject::TypeBool:
        m_bools.insert(name, value->GetBool());
        break;
      case C_KWJsonObject::TypeInt:
        // An integer wider than 32 bits keeps only its low 32 bits: 4294967295 is stored as -1.
        m_ints.insert(name, static_cast<int32_t>(static_cast<uint32_t>(value->GetInt())));
        break;
      case C_KWJsonObject::TypeDouble:
        m_doubles.insert(name, value->GetDouble());
        break;
      case C_KWJsonObject::TypeString:
        m_texts.insert(name, value->GetString());
        break;
      case C_KWJsonObject::TypeArray:
      case C_KWJsonObject::TypeObject:
        // The tree belongs to the caller, who may free it after construction, so the settings own
        // a copy, deleted in the destructor.
        m_json.insert(name, new C_KWJsonObject(*value));
        break;
      default:
        break;
    }
  }
}

CustoSettings::~CustoSettings() {
  for (C_KWJsonObject* value : m_json) delete value;
}

bool CustoSettings::Contains(const QString& name) const {
  return m_bools.contains(name) || m_ints.contains(name) || m_doubles.contains(name) || m_texts.contains(name) ||
         m_json.contains(name);
}

// These getters do not convert between types: a name stored as an integer gives 0.0 from
// GetDouble(), just as an absent one does.
bool CustoSettings::GetBool(const QString& name) const { return m_bools.value(name, false); }
int32_t CustoSettings::GetInt(const QString& name) const { return m_ints.value(name, 0); }
double CustoSettings::GetDouble(const QString& name) const { return m_doubles.value(name, 0.0); }
QString CustoSettings::GetString(const QString& name) const { return m_texts.value(name); }
const C_KWJsonObject* CustoSettings::GetJson(const QString& name) const { return m_json.value(name, nullptr); }

namespace {
// The returned flag tells a stored false, 0 or empty text from a missing name, which the getters
// without an output argument cannot do.
template <typename Map, typename T>
bool Lookup(const Map& map, const QString& name, T& out) {
  auto it = map.constFind(name);
  if (it == map.constEnd()) return false;
  out = it.value();
  return true;
}
}  // namespace

bool CustoSettings::GetBool(const QString& name, bool& out) const { return Lookup(m_bools, name, out); }
bool CustoSettings::GetInt(const QString& name, int32_t& out) const { return Lookup(m_ints, name, out); }
bool CustoSettings::GetDouble(const QString& name, double& out) const { return Lookup(m_doubles, name, out); }
bool CustoSettings::GetString(const QString& name, QString& out) const { return Lookup(m_texts, name, out); }
