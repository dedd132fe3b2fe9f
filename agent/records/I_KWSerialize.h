#pragma once
// The serialisation convention of the toolkit's value objects: a type code, a
// class version and a text form opened by "type=<T>" (and "|ver=<V>|" in the
// keyed form). The object factory (C_KWDataUtils) turns such a text back into an
// object of the right class.
#include <QString>
#include <cstdint>

class C_KWFLU;

class I_KWType {
 public:
  virtual ~I_KWType() = default;
  virtual int32_t GetType() const = 0;
};

class I_KWClassVersion {
 public:
  virtual ~I_KWClassVersion() = default;
  virtual int32_t GetClassVersion() const { return 1; }
};

class I_KWSerialize : public I_KWType, public I_KWClassVersion {
 public:
  virtual QString Serialize() const = 0;
  // Fills the object from a text; false when the text is refused.
  virtual bool Unserialize(const QString& text) = 0;
};

// The type code of a text without a header.
constexpr int32_t kNoSerialType = -5;

// "type=<T>|ver=<V>|", or "type=<T>" alone when the version is 0.
QString MakeSerialHeader(int32_t type, int32_t version);
// Reads the header and leaves only what follows it in the text.
bool ParseSerialHeader(QString& text, int32_t& type, int32_t& version);
// Fills `flu` from the body of a version-1 text of the given type; false, and
// `flu` untouched, when the header is missing or names another type or version.
bool ReadSerialFLU(const QString& text, int32_t type, C_KWFLU& flu);
int32_t GetSerialType(const QString& text);
int32_t GetSerialVersion(const QString& text);
