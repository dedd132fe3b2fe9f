/*
 * Answers member calls by name on the items of a store folder and turns saves, moves and deletes
 * into changes of its files. Items lists the folder afresh for each call and has MakeItem build a
 * new object from a file name, whose ending picks the class. A class tries its own members first
 * and then falls back on CommonCall; names are compared in lower case, so callers must pass them
 * that way. Writes of messages and contacts meet in Item::Store, which changes the object only
 * after the file and the folder's counter are both written.
 */
#include "agent/mail/automation/StoreItems.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "platform/FileSystem.h"

namespace ax::store {
namespace {

// The spellings under which contact properties are kept in files. LastModificationTime is left out
// on purpose of lookup: as it has no entry, neither Put nor an imported file can set it, only
// SaveContact.
const QStringList& ContactPropertyNames() {
  static const QStringList names = {
      QStringLiteral("FullName"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
      QStringLiteral("MiddleName"), QStringLiteral("NickName"), QStringLiteral("Suffix"),
      QStringLiteral("Title"), QStringLiteral("JobTitle"), QStringLiteral("CompanyName"),
      QStringLiteral("Department"), QStringLiteral("FileAs"), QStringLiteral("Email1Address"),
      QStringLiteral("Email2Address"), QStringLiteral("Email3Address"),
      QStringLiteral("HomeAddressStreet"), QStringLiteral("HomeAddressPostalCode"),
      QStringLiteral("HomeAddressCity"), QStringLiteral("HomeAddressCountry"),
      QStringLiteral("HomeTelephoneNumber"), QStringLiteral("MobileTelephoneNumber"),
      QStringLiteral("BusinessTelephoneNumber"), QStringLiteral("Categories"), QStringLiteral("Body")};
  return names;
}

// The first line of a contact file: what tells it from any other file.
const char kContactFileMarker[] = "#contact-file 1";

// Outlook gives dates as local time; the text form is fixed here so that
// every reader sees "yyyy-MM-ddThh:mm:ss", whatever Qt's default would be.
QString DateText(const QDateTime& t) {
  // The quoted T is taken as a letter, not as part of the format. A time of 05:06:07 UTC reads
  // "10:36:07" in a zone five and a half hours ahead.
  return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

}  // namespace

// ---------------------------------------------------------------- Item

Item::Item(SessionPtr s, Dir dir, QString name)
    : m_s(std::move(s)), m_dir(std::move(dir)), m_name(std::move(name)) {}

QString Item::FaultName() const { return m_name; }

// Overwrites the item's own file when the target is the folder it already lies in; otherwise it
// takes a new name there. On failure the object still names its old file, since the members are
// assigned last.
bool Item::Store(const Dir& target, const QByteArray& bytes, const QString& ext) {
  const bool inPlace = IsSaved() && m_dir.Path() == target.Path();
  const QString name = inPlace ? m_name : NewItemName(target, ext);
  FileId written;
  // An empty name means no new name could be had, so nothing is written. The id filled in here
  // lets a later take-back refer to this very file.
  if (name.isEmpty() || !WriteStoreFile(target, name, bytes, &written)) return false;
  if (!inPlace) {
    // The item first, then the folder's counter: a counter that cannot be
    // kept takes back the very file written, so that a failed store leaves
    // the folder as it was.
    CounterChange change;
    if (!NoteItemAdded(target, name, &change)) {
      TakeBackStoreFile(target, name, written);
      return false;
    }
    // For a move, the old file goes only after the new one is written and counted, so a failed
    // move keeps the message. Clearing the counter change makes a later Delete treat the item as
    // an old one, not as one to be taken back.
    if (IsSaved()) {
      RemoveStoreFileAt(m_dir, m_name);
      m_counter = CounterChange();
    } else {
      m_counter = change;
    }
  }
  m_dir = target;
  m_name = name;
  m_written = written;
  m_dirty = false;
  return true;
}

// An unsaved item counts as deleted already. For an item not made by this object, the number is
// noted before the file is removed: if noting fails, the file stays. After deleting 0004.eml the
// next item is thus 0005.eml, even if 0004 was the last.
bool Item::Delete() {
  if (!IsSaved()) return true;
  if (m_counter.written) {
    // Made here: the file written and the number taken for it go back. The
    // reason the item could not be stored stays the thread's to tell.
    const int why = LastStoreError();
    if (!TakeBackStoreFile(m_dir, m_name, m_written)) return false;
    UndoCounter(m_dir, m_counter);
    SetStoreError(why);
  } else if (!NoteItemAdded(m_dir, m_name) || !RemoveStoreFileAt(m_dir, m_name)) {
    // The number stays taken: the id of a deleted item names no later one.
    return false;
  }
  // With no name the item is unsaved again, but it keeps its folder and content, so a later save
  // stores it there under a new name.
  m_name.clear();
  m_counter = CounterChange();
  return true;
}

// The fallback of the item classes once their own members did not match. An item with no open
// folder has no parent to give, so that read fails.
Answer Item::CommonCall(const QString& member, const QVariantList& args) {
  if (member == QLatin1String("parent"))
    return !m_dir.IsOpen() ? Answer::Fail() : Answer::Obj(MakeFolder(m_s, m_dir));
  // The session holds the application weakly, so an item does not keep it alive.
  if (member == QLatin1String("application")) return Answer::Obj(m_s->application.lock());
  if (member == QLatin1String("saved")) return Answer::Of(IsSaved() && !m_dirty);
  if (member == QLatin1String("delete") && args.isEmpty())
    return Delete() ? Answer::Of(QVariant()) : Answer::Fail();
  return Answer::Fail();
}

// ---------------------------------------------------------------- MailItem

MailItem::MailItem(SessionPtr s, Dir dir, QString name)
    : Item(std::move(s), std::move(dir), std::move(name)) {
  if (IsSaved()) Load();
}

// Replaces the whole message. The extra properties described the old bytes and would override the
// new subject or size, so they are dropped.
void MailItem::SetBytes(const QByteArray& bytes) {
  m_bytes = bytes;
  m_info = ParseMessage(bytes);
  m_extra = Props();
  m_dirty = true;
}

bool MailItem::MoveTo(const Dir& dir) {
  const Dir oldDir = m_dir;
  const QString oldProps = IsSaved() && FolderHasFile(m_dir, m_name + QLatin1String(".props"))
                               ? m_name + QLatin1String(".props")
                               : QString();
  if (!Store(dir, m_bytes, QStringLiteral(".eml"))) return false;
  const QString newProps = m_name + QLatin1String(".props");
  if (!oldProps.isEmpty() && (oldProps != newProps || oldDir.Path() != m_dir.Path()))
    RenameStoreFile(oldDir, oldProps, m_dir, newProps);
  return true;
}

// The properties file must go first, because Item::Delete clears the name it is found by.
bool MailItem::Delete() {
  const QString props = m_name + QLatin1String(".props");
  if (IsSaved() && FolderHasFile(m_dir, props)) RemoveStoreFileAt(m_dir, props);
  return Item::Delete();
}

// Values from the properties file win over those parsed from the message, which serve as defaults.
Answer MailItem::Call(const QString& member, const QVariantList& args) {
  if (member == QLatin1String("class")) return IntProp(QStringLiteral("Class"), kClassMail);
  if (member == QLatin1String("messageclass")) return TextProp(QStringLiteral("MessageClass"), QStringLiteral("IPM.Note"));
  if (member == QLatin1String("subject")) return TextProp(QStringLiteral("Subject"), m_info.subject);
  if (member == QLatin1String("size")) {
    bool found = false;
    const QString v = m_extra.Get(QStringLiteral("Size"), &found);
    return Answer::Of(found ? v.toLongLong() : static_cast<qlonglong>(m_bytes.size()));
  }
  // A kept date is parsed as ISO text. One that does not parse makes the read fail and does not
  // fall back on the message's own date.
  if (member == QLatin1String("senton")) {
    bool found = false;
    const QString v = m_extra.Get(QStringLiteral("SentOn"), &found);
    const QDateTime t = found ? QDateTime::fromString(v, Qt::ISODate) : m_info.sentOn;
    return t.isValid() ? Answer::Of(DateText(t)) : Answer::Fail();
  }
  // The object model guards the sender and the body: only the safe item reads them.
  if (member == QLatin1String("sendername") || member == QLatin1String("body")) return Answer::Fail();
  // A stored, unchanged item is not written again. An item with no open folder goes to the default
  // inbox of the session's store.
  if (member == QLatin1String("save") && args.isEmpty()) {
    if (IsSaved() && !m_dirty) return Answer::Of(QVariant());
    Dir dir = m_dir;
    if (!dir.IsOpen()) dir = FindDefaultFolder(m_s, m_s->Open(m_s->root), kOlFolderInbox, true);
    return !dir.IsOpen() || !MoveTo(dir) ? Answer::Fail() : Answer::Of(QVariant());
  }
  return CommonCall(member, args);
}

void MailItem::Load() {
  // A message that is no file of the store (a link, a FIFO) is read as empty.
  QByteArray bytes;
  if (ReadStoreFile(m_dir, m_name, &bytes) != ReadEnd::kRead) m_refused = LastStoreRefusal();
  SetBytes(bytes);
  // Most messages have no properties file: the kept listing says so without
  // a look-up in a folder of thousands.
  const QString props = m_name + QLatin1String(".props");
  m_extra = Props();
  if (FolderHasFile(m_dir, props)) ReadPropsFile(m_dir, props, &m_extra);
  // SetBytes marked the item as changed; what has just been read from disk is not, so this must
  // come last.
  m_dirty = false;
}

// The fallback serves only a missing key: a value that is no number reads as 0.
Answer MailItem::IntProp(const QString& key, int fallback) const {
  bool found = false;
  const QString v = m_extra.Get(key, &found);
  return Answer::Of(found ? v.toInt() : fallback);
}

Answer MailItem::TextProp(const QString& key, const QString& fallback) const {
  bool found = false;
  const QString v = m_extra.Get(key, &found);
  return Answer::Of(found ? v : fallback);
}

// ---------------------------------------------------------------- ContactItem

QString ContactPropertyName(const QString& lower) {
  // Maps "fullname" to "FullName", for instance, and gives an empty string for names outside the
  // list.
  for (const QString& n : ContactPropertyNames())
    if (n.toLower() == lower) return n;
  return QString();
}

ContactItem::ContactItem(SessionPtr s, Dir dir, QString name)
    : Item(std::move(s), std::move(dir), std::move(name)) {
  if (IsSaved() && !ReadPropsFile(m_dir, m_name, &m_props)) m_refused = LastStoreRefusal();
}

// Takes the name as given; Put and ImportContactFile map it to its stored spelling first.
void ContactItem::SetProperty(const QString& name, const QString& value) {
  m_props.Set(name, value);
  m_dirty = true;
}

// The new modification time goes into a copy, which replaces the properties only once stored. A
// failed save therefore leaves the old time in the object.
bool ContactItem::SaveContact() {
  Props stored = m_props;
  stored.Set(QStringLiteral("LastModificationTime"), DateText(QDateTime::currentDateTime()));
  Dir dir = m_dir;
  if (!dir.IsOpen()) dir = FindDefaultFolder(m_s, m_s->Open(m_s->root), kOlFolderContacts, true);
  if (!dir.IsOpen() || !Store(dir, stored.ToBytes(), QStringLiteral(".contact"))) return false;
  m_props = stored;
  return true;
}

// Call passes guarded as true, which makes the e-mail addresses fail here. Unlike SentOn of a
// message, the modification time is returned as a date, not as text.
Answer ContactItem::Read(const QString& member, bool guarded) const {
  if (member == QLatin1String("class")) return Answer::Of(kClassContact);
  if (member == QLatin1String("messageclass")) return Answer::Of(QStringLiteral("IPM.Contact"));
  if (member == QLatin1String("lastmodificationtime")) {
    bool found = false;
    const QString v = m_props.Get(QStringLiteral("LastModificationTime"), &found);
    if (found) return Answer::Of(QDateTime::fromString(v, Qt::ISODate));
    // Without a kept time the file's own modification time serves; an unsaved item gives an
    // invalid date, not a failure.
    int64_t modifiedMs = 0;
    if (!IsSaved() || !StoreFileFacts(m_dir, m_name, nullptr, &modifiedMs)) return Answer::Of(QDateTime());
    return Answer::Of(QDateTime::fromMSecsSinceEpoch(modifiedMs));
  }
  const QString name = ContactPropertyName(member);
  if (name.isEmpty()) return Answer::Fail();
  if (guarded && name.startsWith(QLatin1String("Email"))) return Answer::Fail();
  return Answer::Of(m_props.Get(name));
}

QByteArray ContactItem::ContactFile() const {
  return QByteArray(kContactFileMarker) + '\n' + m_props.ToBytes();
}

// The marker must be followed by a line end, so "#contact-file 10" is refused. Keys match in any
// case and unknown ones are skipped; properties absent from the file keep their values. The item
// is changed but not saved.
bool ContactItem::ImportContactFile(const QByteArray& bytes) {
  const QByteArray marker = QByteArray(kContactFileMarker) + '\n';
  if (!bytes.startsWith(marker)) return false;
  const Props in = Props::FromBytes(bytes.mid(marker.size()));
  for (const QString& key : in.Keys()) {
    const QString name = ContactPropertyName(key.toLower());
    if (!name.isEmpty()) SetProperty(name, in.Get(key));
  }
  return true;
}

Answer ContactItem::Call(const QString& member, const QVariantList& args) {
  if (member == QLatin1String("save") && args.isEmpty())
    return SaveContact() ? Answer::Of(QVariant()) : Answer::Fail();
  const Answer a = Read(member, true);
  if (a.ok) return a;
  return CommonCall(member, args);
}

bool ContactItem::Put(const QString& member, const QVariant& value) {
  const QString name = ContactPropertyName(member);
  if (name.isEmpty()) return false;
  SetProperty(name, value.toString());
  return true;
}

// ---------------------------------------------------------------- others

namespace {

// An item that is neither a message nor a contact (a meeting request, a
// report...): all its properties lie in its file.
class OtherItem : public Item {
 public:
  OtherItem(SessionPtr s, Dir dir, QString name) : Item(std::move(s), std::move(dir), std::move(name)) {
    ReadPropsFile(m_dir, m_name, &m_props);
  }
  QString TypeName() const override { return QStringLiteral("Item"); }
  // The file's own keys come before the common members, so a key named Parent would hide the
  // folder. Whole numbers are returned as numbers: "53" gives 53, while "5.3" stays text.
  Answer Call(const QString& member, const QVariantList& args) override {
    for (const QString& key : m_props.Keys()) {
      if (key.toLower() != member || !args.isEmpty()) continue;
      const QString v = m_props.Get(key);
      bool isInt = false;
      const qlonglong n = v.toLongLong(&isInt);
      return Answer::Of(isInt ? QVariant(n) : QVariant(v));
    }
    return CommonCall(member, args);
  }

 private:
  Props m_props;
};

// Keeps no list and no item objects: asking twice for item 1 gives two separate objects over the
// same file.
class Items : public Dispatch {
 public:
  Items(SessionPtr s, Dir dir) : m_s(std::move(s)), m_dir(std::move(dir)) {}
  QString TypeName() const override { return QStringLiteral("Items"); }
  QString FaultName() const override { return FolderDisplayName(m_dir); }
  Answer Call(const QString& member, const QVariantList& args) override {
    // A folder that could not be listed has no count and no items: its
    // refusal is kept for the caller, never taken for an empty folder.
    bool listed = false;
    const QStringList files = ItemFiles(m_dir, &listed);
    // Adding an item or asking for the parent needs no listing, so both still work when the
    // listing fails.
    if (!listed && member != QLatin1String("add") && member != QLatin1String("parent")) return Answer::Fail();
    if (member == QLatin1String("count")) return Answer::Of(static_cast<int>(files.size()));
    if ((member == QLatin1String("item") || member == QLatin1String("getitem")) && args.size() == 1) {
      bool ok = false;
      const int j = ArgInt(args[0], &ok);
      // Positions start at 1. With four files, 4 gives files[3], while 0 and 5 fail.
      if (!ok || j < 1 || j > files.size()) return Answer::Fail();
      return Answer::Obj(MakeItem(m_s, m_dir, files[j - 1]));
    }
    if (member == QLatin1String("add")) {
      bool ok = true;
      // A missing or invalid type argument means a message. The new item has no name and no file,
      // so the count does not grow until it is saved.
      const int type = args.isEmpty() || !args[0].isValid() ? kOlMailItem : ArgInt(args[0], &ok);
      if (ok && type == kOlMailItem) return Answer::Obj(std::make_shared<MailItem>(m_s, m_dir, QString()));
      if (ok && type == kOlContactItem) return Answer::Obj(std::make_shared<ContactItem>(m_s, m_dir, QString()));
      return Answer::Fail();
    }
    if (member == QLatin1String("parent")) return Answer::Obj(MakeFolder(m_s, m_dir));
    return Answer::Fail();
  }

 private:
  SessionPtr m_s;
  Dir m_dir;
};

}  // namespace

Answer Attachments::Call(const QString& member, const QVariantList&) {
  if (member == QLatin1String("count")) return Answer::Of(m_count);
  return Answer::Fail();
}

// The endings are compared with case, so a name ending in ".EML" would be opened as an OtherItem.
DispatchPtr MakeItem(const SessionPtr& s, const Dir& dir, const QString& name) {
  if (name.endsWith(QLatin1String(".eml"))) return std::make_shared<MailItem>(s, dir, name);
  if (name.endsWith(QLatin1String(".contact"))) return std::make_shared<ContactItem>(s, dir, name);
  return std::make_shared<OtherItem>(s, dir, name);
}

DispatchPtr MakeItems(const SessionPtr& s, const Dir& dir) { return std::make_shared<Items>(s, dir); }

}  // namespace ax::store
