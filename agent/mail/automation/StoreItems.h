#pragma once
// The items of the Outlook stand-in: messages, contacts and the other kinds,
// each one file of a store folder, and the collections that list them.
#include <QByteArray>
#include <QString>

#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreCommon.h"

namespace ax::store {

// An item is the file `name` of its folder; an item not saved yet has no
// name, and its folder is where it goes when saved.
class Item : public Dispatch {
 public:
  Item(SessionPtr s, Dir dir, QString name);
  QString FaultName() const override;
  QString File() const { return m_dir.FilePath(m_name); }
  bool IsSaved() const { return !m_name.isEmpty(); }
  // Why the item's file could not be read when it was loaded (a link, a
  // FIFO under its name); empty when it was read. Such an item is no copy
  // of anything: it is never saved as a file.
  const QString& Refused() const { return m_refused; }

 protected:
  // Writes the item into a folder under a new name, or over its own file.
  bool Store(const Dir& target, const QByteArray& bytes, const QString& ext);
  // Members every item has: "Parent", "Application", "Saved", "Delete".
  Answer CommonCall(const QString& member, const QVariantList& args);
  // Removes the item's files from its folder; it is no longer saved. An item
  // this object made takes its number back from the folder's counter as
  // well: a restore taken back leaves the folder as it was.
  virtual bool Delete();

  SessionPtr m_s;
  Dir m_dir;
  QString m_name;
  FileId m_written;        // the file this object last wrote under the name
  CounterChange m_counter;  // what its first store did to the folder's counter
  bool m_dirty = false;  // changed since it was last stored
  QString m_refused;
};

class MailItem : public Item {
 public:
  MailItem(SessionPtr s, Dir dir, QString name);
  QString TypeName() const override { return QStringLiteral("MailItem"); }

  const QByteArray& Bytes() const { return m_bytes; }
  const MessageInfo& Info() const { return m_info; }
  const Props& Extra() const { return m_extra; }
  void SetBytes(const QByteArray& bytes);
  // Stores the message in a folder (a new item is created there, a stored one moves).
  bool MoveTo(const Dir& dir);

  Answer Call(const QString& member, const QVariantList& args) override;

 protected:
  bool Delete() override;

 private:
  void Load();
  Answer IntProp(const QString& key, int fallback) const;
  Answer TextProp(const QString& key, const QString& fallback) const;

  QByteArray m_bytes;
  MessageInfo m_info;
  Props m_extra;
};

// The stand-in's name of a contact property from its lower-case member name,
// or "" when contacts have no such property.
QString ContactPropertyName(const QString& lower);

class ContactItem : public Item {
 public:
  ContactItem(SessionPtr s, Dir dir, QString name);
  QString TypeName() const override { return QStringLiteral("ContactItem"); }

  const Props& Properties() const { return m_props; }
  void SetProperty(const QString& name, const QString& value);
  bool SaveContact();
  // Property reads; guarded ones only through the safe item.
  Answer Read(const QString& member, bool guarded) const;

  // The contact file of "SaveAs" and "Import" with code 9: a marker line, then
  // the properties.
  QByteArray ContactFile() const;
  bool ImportContactFile(const QByteArray& bytes);

  Answer Call(const QString& member, const QVariantList& args) override;
  bool Put(const QString& member, const QVariant& value) override;

 private:
  Props m_props;
};

class Attachments : public Dispatch {
 public:
  explicit Attachments(int count) : m_count(count) {}
  QString TypeName() const override { return QStringLiteral("Attachments"); }
  Answer Call(const QString& member, const QVariantList&) override;

 private:
  int m_count;
};

DispatchPtr MakeItems(const SessionPtr& s, const Dir& dir);

}  // namespace ax::store
