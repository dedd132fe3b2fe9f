#include "loom/types/VariableIdentifier.h"

namespace {
// A variant that holds an identifier reads as its text form, so that code
// below this library (the JSON writer) writes it without knowing the type.
[[maybe_unused]] const bool kTextFormConverter =
    QMetaType::registerConverter<VariableIdentifier, QString>(&VariableIdentifier::ToString);
}  // namespace

VariableIdentifier::VariableIdentifier() { ComputeHash(); }

VariableIdentifier::VariableIdentifier(const QString& name, const QString& package)
    : m_name(name), m_package(package) {
  ComputeHash();
}

VariableIdentifier::VariableIdentifier(const QString& text) { Parse(text); }

VariableIdentifier::VariableIdentifier(const char* text) { Parse(QString::fromUtf8(text)); }

VariableIdentifier::VariableIdentifier(const QVariant& text) { Parse(text.toString()); }

VariableIdentifier::VariableIdentifier(const VariableIdentifier& other)
    : m_name(other.m_name), m_package(other.m_package), m_hash(other.m_hash) {}

VariableIdentifier::~VariableIdentifier() = default;

VariableIdentifier& VariableIdentifier::operator=(const VariableIdentifier& other) {
  m_name = other.m_name;
  m_package = other.m_package;
  m_hash = other.m_hash;
  return *this;
}

bool VariableIdentifier::operator==(const VariableIdentifier& other) const {
  return m_hash == other.m_hash && m_name == other.m_name && m_package == other.m_package;
}

bool VariableIdentifier::operator!=(const VariableIdentifier& other) const { return !(*this == other); }

VariableIdentifier::operator QVariant() const { return QVariant(ToString()); }

VariableIdentifier::operator QString() const { return ToString(); }

unsigned int VariableIdentifier::GetHash() const { return m_hash; }

QString VariableIdentifier::GetName() const { return m_name; }

QString VariableIdentifier::GetPackage() const { return m_package; }

QString VariableIdentifier::ToString() const {
  return QLatin1Char('@') + m_package + QLatin1Char(':') + m_name;
}

// The last colon separates package and name, so a name never holds a colon while
// a package may. Text without a colon is a name in the empty package.
void VariableIdentifier::Parse(const QString& input) {
  QString text = input.trimmed();
  if (text.startsWith(QLatin1Char('@'))) text.remove(0, 1);
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) {
    m_name = text;
  } else {
    m_package = text.left(colon);
    m_name = text.mid(colon + 1);
  }
  ComputeHash();
}

void VariableIdentifier::ComputeHash() {
  const size_t h = ::qHash(m_package, 0x5bd1e995u) * 31u + ::qHash(m_name, 0);
  m_hash = static_cast<unsigned int>(h ^ (h >> 32));
}
