#include "agent/mail/OutlookContacts.h"

#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/OutputCheck.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreFiles.h"
#include "agent/records/StringFile.h"

namespace {

constexpr int kOlFolderContacts = 10;
constexpr int kOlContactItem = 2;
constexpr int kContactFileFormat = 9;

bool IsValid(const AxObject* o) { return o && !o->isNull(); }

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

QString SafeContactClass() { return dllBaseName + safeClassPrefix + QStringLiteral("ContactItem"); }

QString DataDir() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetDataDir() : QString();
}
QString CachePath() { return DataDir() + QStringLiteral("data/OlContactsCache.toc"); }

QString Text(AxObject* o, const char* name) { return o->property(name).toString(); }

// The texts each operation logs at the steps that open the contacts.
struct Messages {
  QString noFolder, noSafe, noItems, noCopy, noContacts;
};

Messages MessagesOf(const QString& prefix, bool cache) {
  Messages m{prefix + QStringLiteral("can't retrieve default contacts folder"),
             prefix + QStringLiteral("can't instanciate Redemption.SafeContactItem"),
             prefix + QStringLiteral("can't retrieve contacts list"),
             prefix + QStringLiteral("unable to copy outlook contact to Redemption.SafeContactItem"),
             prefix + QStringLiteral("no contacts found")};
  if (!cache && prefix.startsWith(QLatin1String("Save"))) m.noContacts.clear();
  return m;
}

// The objects of one walk over the contacts; the session stays open while it lives.
class ContactsWalk {
 public:
  explicit ContactsWalk(Messages messages) : m_text(std::move(messages)) {}
  ~ContactsWalk() { Close(); }
  ContactsWalk(const ContactsWalk&) = delete;
  ContactsWalk& operator=(const ContactsWalk&) = delete;

  // Session, folder, probe safe contact and collection; false with the failure logged.
  bool Open() {
    if (!OpenOutlookSession()) return false;
    m_open = true;
    m_folder = OutlookSessionNamespace()->querySubObject("GetDefaultFolder(int)", kOlFolderContacts);
    if (!IsValid(m_folder)) {
      // A folder or file of the store that could not be read on the way
      // (the contacts folder's own ".folder" among them) says why first.
      StoreRefused();
      KWLogError(m_text.noFolder);
      return false;
    }
    m_safe = new AxObject(SafeContactClass());
    if (!IsValid(m_safe)) {
      KWLogError(m_text.noSafe);
      return false;
    }
    m_items = m_folder->querySubObject("Items");
    if (!IsValid(m_items)) {
      KWLogError(m_text.noItems);
      return false;
    }
    return true;
  }
  // "Count" as an integer; 0 when it cannot be read, which `counted` tells.
  int Count(bool* counted = nullptr) const {
    bool ok = false;
    const QVariant v = m_items->property("Count");
    const int n = v.isValid() ? v.toInt(&ok) : 0;
    if (counted) *counted = ok;
    return ok ? n : 0;
  }
  // The count, or false with the reason logged where the contacts folder
  // could not be read: such a folder is no empty one.
  bool Counted(int* count) const {
    ax::ClearStoreError();
    bool ok = false;
    *count = Count(&ok);
    if (ok) return true;
    if (!StoreRefused()) KWLogError(m_text.noItems);
    return false;
  }
  // A fresh safe contact in place of the probe.
  void RenewSafe() {
    delete m_safe;
    m_safe = new AxObject(SafeContactClass());
  }
  // The contact at a position handed to the safe contact; null when it is
  // missing or cannot be handed over (the copy failure logged).
  AxObject* Contact(int i) {
    AxObject* item = m_items->querySubObject("Item(int)", i);
    if (!IsValid(item)) {
      delete item;
      return nullptr;
    }
    m_safe->dynamicCall("SetItem(IDispatch*)", item->asVariant());
    if (!IsValid(m_safe)) {
      KWLogError(m_text.noCopy);
      delete item;
      return nullptr;
    }
    return item;
  }
  AxObject* Safe() { return m_safe; }
  const Messages& Texts() const { return m_text; }
  void Close() {
    delete m_items;
    m_items = nullptr;
    delete m_safe;
    m_safe = nullptr;
    delete m_folder;
    m_folder = nullptr;
    if (m_open) CloseOutlookSession();
    m_open = false;
  }

 private:
  Messages m_text;
  bool m_open = false;
  AxObject* m_folder = nullptr;
  AxObject* m_safe = nullptr;
  AxObject* m_items = nullptr;
};

QString NoBar(QString text) { return text.replace(QLatin1Char('|'), QLatin1Char(' ')); }

QString CacheLine(AxObject* item, AxObject* safe) {
  return QStringList{Text(item, "FullName"), Text(safe, "Email1Address"), Text(item, "CompanyName"),
                     Text(item, "Department"), Text(item, "Title"), Text(item, "Suffix")}
      .join(QLatin1Char('|'));
}

// A new contact made by the application; null with the failure logged.
AxObject* CreateContact() {
  AxObject* item = OutlookSessionApplication()->querySubObject("CreateItem(dword)", kOlContactItem);
  if (IsValid(item)) return item;
  KWLogError(QStringLiteral("RestoreOutlookContacts -> unable to create new Outlook contact"));
  delete item;
  return nullptr;
}

// A new contact whose restore did not come through is removed again, so that
// no empty contact is left behind.
void DropContact(AxObject* item, const QString& why) {
  KWLogError(why);
  item->dynamicCall("Delete()");
}

// A contact the store's disk refused (a full disk, a limit on file sizes) is
// said with the system's reason.
void NoteStoreRefused(QString* why) {
  const int error = ax::LastStoreError();
  const QString refusal = ax::store::LastStoreRefusal();
  if (why && (error != 0 || !refusal.isEmpty()))
    *why = QStringLiteral("the contacts folder could not take the contact: ") +
           (refusal.isEmpty() ? mailverbs::InWords(error) : refusal);
}

const char* const kFilledProperties[] = {"FullName", "FirstName", "LastName", "NickName",
                                         "CompanyName", "HomeAddressStreet", "HomeTelephoneNumber",
                                         "MobileTelephoneNumber"};

}  // namespace

bool ListOutlookContacts(const QString& listPath) {
  ContactsWalk walk(MessagesOf(QStringLiteral("ListOutlookContacts() -> "), false));
  if (!OpenOutlookSession()) return false;
  LogInfo(QStringLiteral("GetOutlookContactFolder"));
  if (!walk.Open()) return false;
  // The list is written from scratch; a link under its name is the caller's
  // own, followed by the caller's rule to the file it names, which the list
  // is written into in place, as every other list is: removing it would leave
  // nothing under the name.
  const QFileInfo existing(listPath);
  if (!existing.isSymLink() && existing.exists()) QFile::remove(listPath);
  int count = 0;
  if (!walk.Counted(&count)) return false;
  StringFile list(listPath, true, false, true);
  if (!list.IsOpen()) return false;
  if (count == 0) {
    LogInfo(walk.Texts().noContacts);
    return list.Finish();
  }
  walk.RenewSafe();
  for (int i = 1; i <= count; ++i) {
    if (IsCancelRequested()) return false;
    AxObject* item = walk.Contact(i);
    if (!item) continue;
    AxObject* safe = walk.Safe();
    QStringList fields{QString::number(i),
                       NoBar(Text(safe, "Email1Address")),
                       NoBar(Text(safe, "Email2Address")),
                       NoBar(Text(item, "NickName")),
                       NoBar(Text(item, "LastName")),
                       NoBar(Text(item, "FirstName")),
                       NoBar(Text(item, "HomeAddressStreet")),
                       NoBar(Text(item, "HomeAddressPostalCode")),
                       NoBar(Text(item, "HomeAddressCity")),
                       NoBar(Text(item, "HomeTelephoneNumber")),
                       NoBar(Text(item, "MobileTelephoneNumber")),
                       NoBar(Text(item, "FullName"))};
    const QDateTime modified = item->property("LastModificationTime").toDateTime();
    fields.append(modified.isValid() ? modified.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString());
    delete item;
    list.Add(fields.join(QLatin1Char('|')));
    if (IsCancelRequested()) return false;
  }
  if (StoreRefused()) return false;
  return list.Finish();
}

bool SaveOutlookContact(uint32_t index, const QString& path, QString* why) {
  ContactsWalk walk(MessagesOf(QStringLiteral("SaveOutlookContact() -> "), false));
  int count = 0;
  if (!walk.Open() || !walk.Counted(&count)) return false;
  // These two ends log nothing: the caller learns why from `why`.
  if (index > static_cast<uint32_t>(count)) {
    if (why)
      *why = QStringLiteral("no contact %1: the contacts folder holds %2 contact%3")
                 .arg(index)
                 .arg(count)
                 .arg(count == 1 ? "" : "s");
    return false;
  }
  walk.RenewSafe();
  AxObject* item = walk.Contact(static_cast<int>(index));
  if (!item) {
    if (why)
      *why = index == 0 ? QStringLiteral("no contact 0: contacts are numbered from 1")
                        : QStringLiteral("no contact %1 in the contacts folder").arg(index);
    return false;
  }
  // Only a file this save wrote counts as the contact: one left from before
  // stays as it was when the save writes nothing, or fails, and it does not count.
  const mailverbs::NameMark before(path);
  ax::ClearStoreError();
  walk.Safe()->dynamicCall("SaveAs(char*,dword)", SafeItemPath(path), kContactFileFormat);
  delete item;
  walk.Close();
  if (before.Replaced()) return true;
  // A contact the store refused to read is the reason, in words.
  if (StoreRefused()) return false;
  const int error = ax::LastStoreError();
  if (error != 0) mailverbs::NoteNotMade(path, error);
  return false;
}

bool RestoreOutlookContactFromXML(const QString& path, QString* why) {
  const QString prefix = QStringLiteral("RestoreOutlookContactFromXML() -> ");
  if (!mailverbs::IsRegularFile(path)) {
    KWLogError(prefix + QStringLiteral("source file does not exists"));
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    KWLogError(prefix + QStringLiteral("could not open source file as read only"));
    return false;
  }
  const QString text = QString::fromLatin1(file.readAll());
  file.close();
  QDomDocument document(QStringLiteral("KWXMLcontact"));
  if (!document.setContent(text)) {
    KWLogError(prefix + QStringLiteral("could not fill XML doc with file content"));
    return false;
  }
  const QDomElement root = document.documentElement();
  if (root.isNull() || root.tagName() != QLatin1String("contact")) {
    KWLogError(prefix + QStringLiteral("source file is not a valid KWXMLContact"));
    return false;
  }
  auto value = [&root](const char* name) { return HexToUtf8(root.firstChildElement(QLatin1String(name)).text()); };
  const QString pseudo = value("pseudo"), firstName = value("firstname"), name = value("name"),
                fullName = value("fullname"), address = value("address"), zipCode = value("zipcode"),
                town = value("town"), phoneHome = value("phonehome"), phoneMobile = value("phonemobile"),
                mail1 = value("mail1"), mail2 = value("mail2");

  if (!OpenOutlookSession()) return false;
  AxObject* folder = OutlookSessionNamespace()->querySubObject("GetDefaultFolder(int)", kOlFolderContacts);
  if (!IsValid(folder)) {
    StoreRefused();
    KWLogError(prefix + QStringLiteral("can't retrieve default contacts folder"));
    delete folder;
    CloseOutlookSession();
    return false;
  }
  AxObject* item = CreateContact();
  bool restored = false;
  ax::ClearStoreError();
  if (item) {
    item->dynamicCall("Save()");
    const std::pair<const char*, const QString*> properties[] = {
        {"Email1Address", &mail1},    {"Email2Address", &mail2},
        {"NickName", &pseudo},        {"LastName", &name},
        {"FirstName", &firstName},    {"HomeAddressStreet", &address},
        {"HomeAddressPostalCode", &zipCode}, {"HomeAddressCity", &town},
        {"HomeTelephoneNumber", &phoneHome}, {"MobileTelephoneNumber", &phoneMobile},
        {"FullName", &fullName}};
    for (const auto& [property, text] : properties) item->setProperty(property, *text);
    item->dynamicCall("Save()");
    // Judged by what exists afterwards: the contact stored with its values.
    restored = item->property("Saved").toBool();
    if (!restored) DropContact(item, prefix + QStringLiteral("could not save the new contact"));
  }
  if (!restored) NoteStoreRefused(why);
  delete item;
  delete folder;
  CloseOutlookSession();
  return restored;
}

bool RestoreOutlookContactFromTNEF(const QString& path, QString* why) {
  const QString prefix = QStringLiteral("RestoreOutlookContactFromTNEF() -> ");
  if (!mailverbs::IsRegularFile(path)) {
    KWLogError(prefix + QStringLiteral("input file does not exists"));
    return false;
  }
  if (!OpenOutlookSession()) return false;
  AxObject* folder = OutlookSessionNamespace()->querySubObject("GetDefaultFolder(int)", kOlFolderContacts);
  if (!IsValid(folder)) {
    StoreRefused();
    KWLogError(prefix + QStringLiteral("can't retrieve default contacts folder"));
    delete folder;
    CloseOutlookSession();
    return false;
  }
  AxObject safe(SafeContactClass());
  if (!IsValid(&safe)) {
    KWLogError(prefix + QStringLiteral("can't instanciate Redemption.SafeContactItem"));
    delete folder;
    CloseOutlookSession();
    return false;
  }
  AxObject* item = CreateContact();
  bool restored = false;
  ax::ClearStoreError();
  if (item) {
    item->dynamicCall("Save()");
    safe.dynamicCall("SetItem(IDispatch*)", item->asVariant());
    safe.dynamicCall("Save()");
    safe.dynamicCall("Import(char*,dword)", path.toLocal8Bit(), kContactFileFormat);
    safe.dynamicCall("Save()");
    item->dynamicCall("Save()");
    // Judged by what exists afterwards: a contact that took nothing from the
    // file is no restored contact.
    for (const char* property : kFilledProperties) restored = restored || !Text(item, property).isEmpty();
    restored = restored || !Text(&safe, "Email1Address").isEmpty();
    restored = restored && item->property("Saved").toBool();
    if (!restored) DropContact(item, prefix + QStringLiteral("could not import the contact file"));
  }
  if (!restored) NoteStoreRefused(why);
  delete item;
  delete folder;
  CloseOutlookSession();
  return restored;
}

bool CheckOutlookContactTOC() {
  if (!QFileInfo::exists(CachePath())) return true;
  ContactsWalk walk(MessagesOf(QStringLiteral("MakeOutlookContactsTOC -> "), true));
  int count = 0;
  if (!walk.Open() || !walk.Counted(&count)) return false;
  if (count == 0) {
    LogInfo(walk.Texts().noContacts);
    return false;
  }
  MakePath(DataDir() + QStringLiteral("data"));
  StringFile cache(CachePath(), false, false, true);
  walk.RenewSafe();
  for (int i = 1; i <= count; ++i) {
    if (IsCancelRequested()) return false;
    AxObject* item = walk.Contact(i);
    if (!item) continue;
    const bool known = cache.IndexOf(CacheLine(item, walk.Safe())) >= 0;
    delete item;
    if (!known) return true;
  }
  return false;
}

bool MakeOutlookContactTOC() {
  ContactsWalk walk(MessagesOf(QStringLiteral("MakeOutlookContactsTOC -> "), true));
  // A contacts folder that could not be read leaves the cache as it was.
  int count = 0;
  if (!walk.Open() || !walk.Counted(&count)) return false;
  MakePath(DataDir() + QStringLiteral("data"));
  if (QFileInfo::exists(CachePath())) {
    QFile::remove(CachePath());
    QFile::remove(CachePath() + QStringLiteral(".idx"));
  }
  StringFile cache(CachePath(), true, false, true);
  if (count == 0) {
    LogInfo(walk.Texts().noContacts);
    return true;
  }
  walk.RenewSafe();
  for (int i = 1; i <= count; ++i) {
    if (IsCancelRequested()) return false;
    AxObject* item = walk.Contact(i);
    if (!item) continue;
    const QString line = CacheLine(item, walk.Safe());
    delete item;
    cache.Add(line);
    LogInfo(QStringLiteral("MakeOutlookContactTOC() > new contact found ") + line);
  }
  return true;
}

void ClearContactsCache() {
  QFile::remove(CachePath());
  QFile::remove(CachePath() + QStringLiteral(".idx"));
}
