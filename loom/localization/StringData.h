#pragma once
// One placeholder of a localized text or a configured path: a brace group
// naming a shared variable, optionally through a format ("{filesize|@Pkg:size}").
#include <QString>
#include <memory>

#include "loom/types/VariableIdentifier.h"

class Formatter;
class IDataPeer;
class QObject;

class StringData {
 public:
  StringData(IDataPeer* peer, const QString& text);
  StringData(const StringData& other);
  StringData(StringData&& other) noexcept;
  StringData& operator=(StringData&& other) noexcept;
  StringData& operator=(const StringData& other);
  virtual ~StringData();

  bool operator==(const StringData& other) const;
  bool operator!=(const StringData& other) const { return !(*this == other); }

  // The variable's current text (formatted when the group has a format), or
  // the placeholder itself when the variable does not exist.
  QString GetValueText() const;
  // The text with every occurrence of the placeholder replaced by the value text.
  QString ApplyTo(const QString& text) const;
  void Subscribe(QObject* receiver, const char* slot) const;
  void Unsubscribe(QObject* receiver, const char* slot) const;

  QString GetText() const { return text; }
  VariableIdentifier GetVariable() const { return variable; }
  IDataPeer* GetPeer() const { return peer; }
  bool HasFormatter() const { return formatter != nullptr; }

 private:
  void GetVariableIdForData(const QString& dataSource);

  IDataPeer* peer;
  QString text;
  VariableIdentifier variable;
  std::unique_ptr<Formatter> formatter;
};

inline size_t qHash(const StringData& data, size_t seed = 0) noexcept { return qHash(data.GetText(), seed); }
