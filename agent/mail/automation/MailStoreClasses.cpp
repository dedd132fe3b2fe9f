#include "agent/mail/automation/MailStoreClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "agent/mail/automation/MailStore.h"
#include "platform/Registry.h"

namespace ax {
namespace {

constexpr int kClassMail = 43;
constexpr int kClassContact = 40;
constexpr int kOlMailItem = 0;
constexpr int kOlContactItem = 2;
constexpr int kOlFolderInbox = 6;
constexpr int kOlFolderContacts = 10;
constexpr int kOlRfc822 = 1024;

const char kFolderFile[] = ".folder";

QString ArgText(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QByteArray>()) return QString::fromLatin1(v.toByteArray());
  return v.toString();
}

int ArgInt(const QVariant& v, bool* ok) { return v.toInt(ok); }

// Sub-folders and item files in byte order of their names.
QStringList SubFolders(const QString& dir) {
  return QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

bool IsItemFile(const QString& name) {
  return !name.startsWith(QLatin1Char('.')) &&
         (name.endsWith(QLatin1String(".eml")) || name.endsWith(QLatin1String(".contact")) ||
          name.endsWith(QLatin1String(".item")));
}

QStringList ItemFiles(const QString& dir) {
  QStringList out;
  for (const QString& n : QDir(dir).entryList(QDir::Files, QDir::Name))
    if (IsItemFile(n)) out.append(n);
  return out;
}

// A free file name for a new item of a folder ("0007.eml").
QString NewItemPath(const QString& dir, const QString& ext) {
  int highest = 0;
  for (const QString& n : ItemFiles(dir)) highest = qMax(highest, n.section(QLatin1Char('.'), 0, 0).toInt());
  for (int i = highest + 1;; ++i) {
    const QString path = dir + QLatin1Char('/') + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + ext;
    if (!QFileInfo::exists(path)) return path;
  }
}

QString FolderDisplayName(const QString& dir) {
  bool found = false;
  const QString name = ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("Name"), &found);
  return found ? name : QFileInfo(dir).fileName();
}

int FolderItemType(const QString& dir) {
  return ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("DefaultItemType")).toInt();
}

class Application;
class Namespace;
class Folder;

// State every object of one Outlook instance shares.
struct Session {
  QString root;  // the store root, without a trailing "/"
  std::weak_ptr<Dispatch> application;
};
using SessionPtr = std::shared_ptr<Session>;

DispatchPtr MakeNamespace(const SessionPtr& s);
DispatchPtr MakeFolder(const SessionPtr& s, const QString& dir);
DispatchPtr MakeItem(const SessionPtr& s, const QString& file);

// The first folder, depth first over the stores, marked as a default folder.
QString FindDefaultFolder(const QString& dir, int which, bool isRoot) {
  if (!isRoot &&
      ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("DefaultFolder")) ==
          QString::number(which))
    return dir;
  for (const QString& sub : SubFolders(dir)) {
    const QString hit = FindDefaultFolder(dir + QLatin1Char('/') + sub, which, false);
    if (!hit.isEmpty()) return hit;
  }
  return QString();
}

// ---------------------------------------------------------------- items

class Item : public Dispatch {
 public:
  Item(SessionPtr s, QString file, QString folder) : m_s(std::move(s)), m_file(std::move(file)), m_folder(std::move(folder)) {}
  QString FaultName() const override { return QFileInfo(m_file).fileName(); }
  const QString& File() const { return m_file; }
  bool IsSaved() const { return !m_file.isEmpty(); }

 protected:
  // Writes the item into a folder under a new name, or over its own file.
  bool Store(const QString& targetDir, const QByteArray& bytes, const QString& ext) {
    const QString path = IsSaved() && QFileInfo(m_file).absolutePath() == QFileInfo(targetDir).absoluteFilePath()
                             ? m_file
                             : NewItemPath(targetDir, ext);
    if (!WriteFileAtomic(path, bytes)) return false;
    if (IsSaved() && path != m_file) QFile::remove(m_file);
    m_file = path;
    m_folder = targetDir;
    return true;
  }
  Answer CommonCall(const QString& member) {
    if (member == QLatin1String("parent")) {
      const QString dir = IsSaved() ? QFileInfo(m_file).absolutePath() : m_folder;
      return dir.isEmpty() ? Answer::Fail() : Answer::Obj(MakeFolder(m_s, dir));
    }
    if (member == QLatin1String("application")) return Answer::Obj(m_s->application.lock());
    return Answer::Fail();
  }

  SessionPtr m_s;
  QString m_file;
  QString m_folder;  // where a new item goes when saved
};

class MailItem : public Item {
 public:
  MailItem(SessionPtr s, QString file, QString folder) : Item(std::move(s), std::move(file), std::move(folder)) {
    if (IsSaved()) Load();
  }
  QString TypeName() const override { return QStringLiteral("MailItem"); }

  const QByteArray& Bytes() const { return m_bytes; }
  const MessageInfo& Info() const { return m_info; }
  const Props& Extra() const { return m_extra; }
  void SetBytes(const QByteArray& bytes) {
    m_bytes = bytes;
    m_info = ParseMessage(bytes);
    m_extra = Props();
  }
  // Stores the message in a folder (a new item is created there, a stored one moves).
  bool MoveTo(const QString& dir) {
    const QString oldProps = IsSaved() ? m_file + QLatin1String(".props") : QString();
    if (!Store(dir, m_bytes, QStringLiteral(".eml"))) return false;
    if (!oldProps.isEmpty() && QFileInfo::exists(oldProps) && oldProps != m_file + QLatin1String(".props"))
      QFile::rename(oldProps, m_file + QLatin1String(".props"));
    return true;
  }

  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("class")) return IntProp(QStringLiteral("Class"), kClassMail);
    if (member == QLatin1String("messageclass")) return TextProp(QStringLiteral("MessageClass"), QStringLiteral("IPM.Note"));
    if (member == QLatin1String("subject")) return TextProp(QStringLiteral("Subject"), m_info.subject);
    if (member == QLatin1String("size")) {
      bool found = false;
      const QString v = m_extra.Get(QStringLiteral("Size"), &found);
      return Answer::Of(found ? v.toLongLong() : static_cast<qlonglong>(m_bytes.size()));
    }
    if (member == QLatin1String("senton")) {
      bool found = false;
      const QString v = m_extra.Get(QStringLiteral("SentOn"), &found);
      const QDateTime t = found ? QDateTime::fromString(v, Qt::ISODate) : m_info.sentOn;
      return t.isValid() ? Answer::Of(t.toLocalTime()) : Answer::Fail();
    }
    // The object model guards the sender and the body: only the safe item reads them.
    if (member == QLatin1String("sendername") || member == QLatin1String("body")) return Answer::Fail();
    if (member == QLatin1String("save") && args.isEmpty()) {
      if (IsSaved()) return Answer::Of(QVariant());
      QString dir = m_folder;
      if (dir.isEmpty()) dir = FindDefaultFolder(m_s->root, kOlFolderInbox, true);
      return dir.isEmpty() || !MoveTo(dir) ? Answer::Fail() : Answer::Of(QVariant());
    }
    return CommonCall(member);
  }

 private:
  void Load() {
    QFile f(m_file);
    if (f.open(QIODevice::ReadOnly)) SetBytes(f.readAll());
    m_extra = ReadProps(m_file + QLatin1String(".props"));
  }
  Answer IntProp(const QString& key, int fallback) const {
    bool found = false;
    const QString v = m_extra.Get(key, &found);
    return Answer::Of(found ? v.toInt() : fallback);
  }
  Answer TextProp(const QString& key, const QString& fallback) const {
    bool found = false;
    const QString v = m_extra.Get(key, &found);
    return Answer::Of(found ? v : fallback);
  }

  QByteArray m_bytes;
  MessageInfo m_info;
  Props m_extra;
};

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

QString ContactPropertyName(const QString& lower) {
  for (const QString& n : ContactPropertyNames())
    if (n.toLower() == lower) return n;
  return QString();
}

class ContactItem : public Item {
 public:
  ContactItem(SessionPtr s, QString file, QString folder) : Item(std::move(s), std::move(file), std::move(folder)) {
    if (IsSaved()) m_props = ReadProps(m_file);
  }
  QString TypeName() const override { return QStringLiteral("ContactItem"); }

  Props& Properties() { return m_props; }
  bool SaveContact() {
    m_props.Set(QStringLiteral("LastModificationTime"),
                QDateTime::currentDateTime().toString(Qt::ISODate));
    QString dir = IsSaved() ? QFileInfo(m_file).absolutePath() : m_folder;
    if (dir.isEmpty()) dir = FindDefaultFolder(m_s->root, kOlFolderContacts, true);
    return !dir.isEmpty() && Store(dir, m_props.ToBytes(), QStringLiteral(".contact"));
  }
  // Property reads; guarded ones only through the safe item.
  Answer Read(const QString& member, bool guarded) const {
    if (member == QLatin1String("class")) return Answer::Of(kClassContact);
    if (member == QLatin1String("messageclass")) return Answer::Of(QStringLiteral("IPM.Contact"));
    if (member == QLatin1String("lastmodificationtime")) {
      bool found = false;
      const QString v = m_props.Get(QStringLiteral("LastModificationTime"), &found);
      if (found) return Answer::Of(QDateTime::fromString(v, Qt::ISODate));
      return Answer::Of(IsSaved() ? QFileInfo(m_file).lastModified() : QDateTime());
    }
    const QString name = ContactPropertyName(member);
    if (name.isEmpty()) return Answer::Fail();
    if (guarded && name.startsWith(QLatin1String("Email"))) return Answer::Fail();
    return Answer::Of(m_props.Get(name));
  }

  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("save") && args.isEmpty())
      return SaveContact() ? Answer::Of(QVariant()) : Answer::Fail();
    const Answer a = Read(member, true);
    if (a.ok || !args.isEmpty()) return a;
    return CommonCall(member);
  }
  bool Put(const QString& member, const QVariant& value) override {
    const QString name = ContactPropertyName(member);
    if (name.isEmpty()) return false;
    m_props.Set(name, value.toString());
    return true;
  }

 private:
  Props m_props;
};

// An item that is neither a message nor a contact (a meeting request, a
// report...): all its properties lie in its file.
class OtherItem : public Item {
 public:
  OtherItem(SessionPtr s, QString file) : Item(std::move(s), std::move(file), QString()) { m_props = ReadProps(m_file); }
  QString TypeName() const override { return QStringLiteral("Item"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    for (const QString& key : m_props.Keys()) {
      if (key.toLower() != member || !args.isEmpty()) continue;
      const QString v = m_props.Get(key);
      bool isInt = false;
      const qlonglong n = v.toLongLong(&isInt);
      return Answer::Of(isInt ? QVariant(n) : QVariant(v));
    }
    return CommonCall(member);
  }

 private:
  Props m_props;
};

DispatchPtr MakeItem(const SessionPtr& s, const QString& file) {
  if (file.endsWith(QLatin1String(".eml"))) return std::make_shared<MailItem>(s, file, QString());
  if (file.endsWith(QLatin1String(".contact"))) return std::make_shared<ContactItem>(s, file, QString());
  return std::make_shared<OtherItem>(s, file);
}

class Attachments : public Dispatch {
 public:
  explicit Attachments(int count) : m_count(count) {}
  QString TypeName() const override { return QStringLiteral("Attachments"); }
  Answer Call(const QString& member, const QVariantList&) override {
    if (member == QLatin1String("count")) return Answer::Of(m_count);
    return Answer::Fail();
  }

 private:
  int m_count;
};

class Items : public Dispatch {
 public:
  Items(SessionPtr s, QString dir) : m_s(std::move(s)), m_dir(std::move(dir)) {}
  QString TypeName() const override { return QStringLiteral("Items"); }
  QString FaultName() const override { return FolderDisplayName(m_dir); }
  Answer Call(const QString& member, const QVariantList& args) override {
    const QStringList files = ItemFiles(m_dir);
    if (member == QLatin1String("count")) return Answer::Of(static_cast<int>(files.size()));
    if ((member == QLatin1String("item") || member == QLatin1String("getitem")) && args.size() == 1) {
      bool ok = false;
      const int j = ArgInt(args[0], &ok);
      if (!ok || j < 1 || j > files.size()) return Answer::Fail();
      return Answer::Obj(MakeItem(m_s, m_dir + QLatin1Char('/') + files[j - 1]));
    }
    if (member == QLatin1String("add")) {
      bool ok = true;
      const int type = args.isEmpty() || !args[0].isValid() ? kOlMailItem : ArgInt(args[0], &ok);
      if (ok && type == kOlMailItem) return Answer::Obj(std::make_shared<MailItem>(m_s, QString(), m_dir));
      if (ok && type == kOlContactItem) return Answer::Obj(std::make_shared<ContactItem>(m_s, QString(), m_dir));
      return Answer::Fail();
    }
    if (member == QLatin1String("parent")) return Answer::Obj(MakeFolder(m_s, m_dir));
    return Answer::Fail();
  }

 private:
  SessionPtr m_s;
  QString m_dir;
};

// ---------------------------------------------------------------- folders

// A file-system-safe folder name for a shown name.
QString SafeDirName(const QString& name) {
  QString out = name;
  out.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')).remove(QChar(0));
  if (out.isEmpty() || out.startsWith(QLatin1Char('.'))) out.prepend(QLatin1Char('_'));
  return out;
}

class Folders : public Dispatch {
 public:
  // dir: the folder whose sub-folders these are (the store root for the namespace's).
  Folders(SessionPtr s, QString dir, bool ofNamespace) : m_s(std::move(s)), m_dir(std::move(dir)), m_ofNamespace(ofNamespace) {}
  QString TypeName() const override { return QStringLiteral("Folders"); }
  QString FaultName() const override { return m_ofNamespace ? QString() : FolderDisplayName(m_dir); }
  Answer Call(const QString& member, const QVariantList& args) override {
    const QStringList subs = SubFolders(m_dir);
    if (member == QLatin1String("count")) return Answer::Of(static_cast<int>(subs.size()));
    if (member == QLatin1String("item") && args.size() == 1) {
      bool ok = false;
      const int j = ArgInt(args[0], &ok);
      if (ok && args[0].metaType() != QMetaType::fromType<QString>()) {
        if (j < 1 || j > subs.size()) return Answer::Fail();
        return Answer::Obj(MakeFolder(m_s, m_dir + QLatin1Char('/') + subs[j - 1]));
      }
      const QString wanted = ArgText(args[0]);
      for (const QString& sub : subs)
        if (FolderDisplayName(m_dir + QLatin1Char('/') + sub).compare(wanted, Qt::CaseInsensitive) == 0)
          return Answer::Obj(MakeFolder(m_s, m_dir + QLatin1Char('/') + sub));
      return Answer::Fail();
    }
    if (member == QLatin1String("add") && !args.isEmpty()) return Add(ArgText(args[0]), subs);
    if (member == QLatin1String("parent"))
      return Answer::Obj(m_ofNamespace ? MakeNamespace(m_s) : MakeFolder(m_s, m_dir));
    return Answer::Fail();
  }

 private:
  Answer Add(const QString& name, const QStringList& subs) {
    if (name.isEmpty()) return Answer::Fail();
    // Outlook refuses a second folder of the same name.
    for (const QString& sub : subs)
      if (FolderDisplayName(m_dir + QLatin1Char('/') + sub).compare(name, Qt::CaseInsensitive) == 0)
        return Answer::Fail();
    const QString base = SafeDirName(name);
    QString dirName = base;
    for (int n = 2; QFileInfo::exists(m_dir + QLatin1Char('/') + dirName); ++n)
      dirName = base + QStringLiteral(" (%1)").arg(n);
    const QString path = m_dir + QLatin1Char('/') + dirName;
    if (!QDir().mkdir(path)) return Answer::Fail();
    const int type = m_ofNamespace ? 0 : FolderItemType(m_dir);
    if (dirName != name || type != 0) {
      Props p;
      p.Set(QStringLiteral("Name"), name);
      if (type != 0) p.Set(QStringLiteral("DefaultItemType"), QString::number(type));
      if (!WriteFileAtomic(path + QLatin1Char('/') + QLatin1String(kFolderFile), p.ToBytes())) {
        QDir().rmdir(path);
        return Answer::Fail();
      }
    }
    return Answer::Obj(MakeFolder(m_s, path));
  }

  SessionPtr m_s;
  QString m_dir;
  bool m_ofNamespace;
};

class Folder : public Dispatch {
 public:
  Folder(SessionPtr s, QString dir) : m_s(std::move(s)), m_dir(std::move(dir)) {}
  QString TypeName() const override { return QStringLiteral("Folder"); }
  QString FaultName() const override { return FolderDisplayName(m_dir); }
  Answer Call(const QString& member, const QVariantList&) override {
    if (member == QLatin1String("name")) return Answer::Of(FolderDisplayName(m_dir));
    if (member == QLatin1String("folderpath")) return Answer::Of(FolderPath());
    if (member == QLatin1String("defaultitemtype")) return Answer::Of(FolderItemType(m_dir));
    if (member == QLatin1String("folders")) return Answer::Obj(std::make_shared<Folders>(m_s, m_dir, false));
    if (member == QLatin1String("items")) return Answer::Obj(std::make_shared<Items>(m_s, m_dir));
    if (member == QLatin1String("parent"))
      return Answer::Obj(IsStoreRoot() ? MakeNamespace(m_s) : MakeFolder(m_s, QFileInfo(m_dir).absolutePath()));
    if (member == QLatin1String("application")) return Answer::Obj(m_s->application.lock());
    return Answer::Fail();
  }
  const QString& Dir() const { return m_dir; }

 private:
  bool IsStoreRoot() const { return QFileInfo(m_dir).absolutePath() == QFileInfo(m_s->root).absoluteFilePath(); }
  // "\\Store\Inbox\Sub", from the shown names of the folders on the way.
  QString FolderPath() const {
    QStringList names;
    QString dir = m_dir;
    const QString root = QFileInfo(m_s->root).absoluteFilePath();
    while (!dir.isEmpty() && QFileInfo(dir).absoluteFilePath() != root) {
      names.prepend(FolderDisplayName(dir));
      const QString up = QFileInfo(dir).absolutePath();
      if (up == dir) break;
      dir = up;
    }
    return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
  }

  SessionPtr m_s;
  QString m_dir;
};

DispatchPtr MakeFolder(const SessionPtr& s, const QString& dir) { return std::make_shared<Folder>(s, dir); }

class Namespace : public Dispatch {
 public:
  explicit Namespace(SessionPtr s) : m_s(std::move(s)) {}
  QString TypeName() const override { return QStringLiteral("Namespace"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("folders")) return Answer::Obj(std::make_shared<Folders>(m_s, m_s->root, true));
    if (member == QLatin1String("getdefaultfolder") && args.size() == 1) {
      bool ok = false;
      const int which = ArgInt(args[0], &ok);
      const QString dir = ok ? FindDefaultFolder(m_s->root, which, true) : QString();
      return dir.isEmpty() ? Answer::Fail() : Answer::Obj(MakeFolder(m_s, dir));
    }
    if (member == QLatin1String("type")) return Answer::Of(QStringLiteral("MAPI"));
    if (member == QLatin1String("parent") || member == QLatin1String("application"))
      return Answer::Obj(m_s->application.lock());
    return Answer::Fail();
  }

 private:
  SessionPtr m_s;
};

DispatchPtr MakeNamespace(const SessionPtr& s) { return std::make_shared<Namespace>(s); }

class Application : public Dispatch {
 public:
  explicit Application(SessionPtr s) : m_s(std::move(s)) {}
  QString TypeName() const override { return QStringLiteral("Application"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("getnamespace") && args.size() == 1) {
      if (ArgText(args[0]).compare(QLatin1String("MAPI"), Qt::CaseInsensitive) != 0) return Answer::Fail();
      return Answer::Obj(MakeNamespace(m_s));
    }
    if (member == QLatin1String("session")) return Answer::Obj(MakeNamespace(m_s));
    if (member == QLatin1String("createitem") && args.size() == 1) {
      bool ok = false;
      const int type = ArgInt(args[0], &ok);
      if (ok && type == kOlMailItem) return Answer::Obj(std::make_shared<MailItem>(m_s, QString(), QString()));
      if (ok && type == kOlContactItem) return Answer::Obj(std::make_shared<ContactItem>(m_s, QString(), QString()));
      return Answer::Fail();
    }
    if (member == QLatin1String("version")) {
      const QString major = OutlookMajorVersion();
      return major.isEmpty() ? Answer::Fail() : Answer::Of(major + QLatin1String(".0.0.0"));
    }
    if (member == QLatin1String("name")) return Answer::Of(QStringLiteral("Outlook"));
    return Answer::Fail();
  }

 private:
  SessionPtr m_s;
};

// ---------------------------------------------------------------- safe items

template <typename T>
std::shared_ptr<T> ItemOf(const QVariantList& args) {
  return args.size() == 1 ? std::dynamic_pointer_cast<T>(DispatchOf(args[0])) : nullptr;
}

QString FolderDirOf(const QVariant& v) {
  const auto folder = std::dynamic_pointer_cast<Folder>(DispatchOf(v));
  return folder ? folder->Dir() : QString();
}

class SafeMailItem : public Dispatch {
 public:
  QString TypeName() const override { return QStringLiteral("SafeMailItem"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("setitem")) {
      m_item = ItemOf<MailItem>(args);
      return m_item ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("item")) return m_item ? Answer::Obj(m_item) : Answer::Fail();
    if (!m_item) return Answer::Fail();
    if (member == QLatin1String("sendername")) {
      bool found = false;
      const QString v = m_item->Extra().Get(QStringLiteral("SenderName"), &found);
      return Answer::Of(found ? v : m_item->Info().senderName);
    }
    if (member == QLatin1String("senderemailaddress")) return Answer::Of(m_item->Info().senderAddress);
    if (member == QLatin1String("attachments")) {
      bool found = false;
      const QString v = m_item->Extra().Get(QStringLiteral("Attachments"), &found);
      return Answer::Obj(std::make_shared<Attachments>(found ? v.toInt() : m_item->Info().attachments));
    }
    if (member == QLatin1String("saveas") && args.size() == 2) {
      if (args[1].toInt() != kOlRfc822) return Answer::Fail();
      return WriteFileAtomic(ArgText(args[0]), m_item->Bytes()) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("import") && args.size() == 2) {
      if (args[1].toInt() != kOlRfc822) return Answer::Fail();
      QFile f(ArgText(args[0]));
      if (!f.open(QIODevice::ReadOnly)) return Answer::Fail();
      m_item->SetBytes(f.readAll());
      return Answer::Of(QVariant());
    }
    if (member == QLatin1String("move") && args.size() == 1) {
      const QString dir = FolderDirOf(args[0]);
      return !dir.isEmpty() && m_item->MoveTo(dir) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    // Everything else is the Outlook item's own.
    return m_item->Call(member, args);
  }

 private:
  std::shared_ptr<MailItem> m_item;
};

class SafeContactItem : public Dispatch {
 public:
  QString TypeName() const override { return QStringLiteral("SafeContactItem"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("setitem")) {
      m_item = ItemOf<ContactItem>(args);
      return m_item ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("item")) return m_item ? Answer::Obj(m_item) : Answer::Fail();
    if (!m_item) return Answer::Fail();
    if (member == QLatin1String("save") && args.isEmpty())
      return m_item->SaveContact() ? Answer::Of(QVariant()) : Answer::Fail();
    if (member == QLatin1String("saveas") && args.size() == 2) {
      Props p = m_item->Properties();
      return WriteFileAtomic(ArgText(args[0]), p.ToBytes()) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("import") && args.size() == 2) {
      QFile f(ArgText(args[0]));
      if (!f.open(QIODevice::ReadOnly)) return Answer::Fail();
      const Props in = Props::FromBytes(f.readAll());
      for (const QString& key : in.Keys())
        if (!ContactPropertyName(key.toLower()).isEmpty()) m_item->Properties().Set(key, in.Get(key));
      return Answer::Of(QVariant());
    }
    if (args.isEmpty()) {
      const Answer a = m_item->Read(member, false);
      if (a.ok) return a;
    }
    return m_item->Call(member, args);
  }
  bool Put(const QString& member, const QVariant& value) override { return m_item && m_item->Put(member, value); }

 private:
  std::shared_ptr<ContactItem> m_item;
};

QString ClsidOf(const QString& progId) {
  plat::RegKey key;
  const std::string sub = (progId + QLatin1String("\\CLSID")).toStdString();
  if (progId.isEmpty() || plat::RegKey::Open(plat::RegRoot::ClassesRoot, sub, plat::kKeyRead, key) != plat::kSuccess)
    return QString();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue("", &type, &data) != plat::kSuccess) return QString();
  while (!data.empty() && data.back() == 0) data.pop_back();
  return QString::fromUtf8(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

bool SetDefault(const QString& subKey, const QString& text) {
  plat::RegKey key;
  if (plat::RegKey::Create(plat::RegRoot::ClassesRoot, subKey.toStdString(), plat::kKeyAllAccess, key) != plat::kSuccess)
    return false;
  const QByteArray bytes = text.toUtf8();
  return key.SetValue("", plat::kRegSz, bytes.constData(), static_cast<size_t>(bytes.size())) == plat::kSuccess;
}

}  // namespace

DispatchPtr CreateObject(const QString& progId) {
  const QString clsid = ClsidOf(progId);
  if (clsid.compare(QLatin1String(kClsidOutlookApplication), Qt::CaseInsensitive) == 0) {
    const QString root = MailStoreRoot();
    if (root.isEmpty() || !QFileInfo(root).isDir()) return nullptr;
    auto session = std::make_shared<Session>();
    session->root = QFileInfo(root).absoluteFilePath();
    auto app = std::make_shared<Application>(session);
    session->application = app;
    return app;
  }
  if (clsid.compare(QLatin1String(kClsidSafeMailItem), Qt::CaseInsensitive) == 0)
    return std::make_shared<SafeMailItem>();
  if (clsid.compare(QLatin1String(kClsidSafeContactItem), Qt::CaseInsensitive) == 0)
    return std::make_shared<SafeContactItem>();
  return nullptr;
}

bool RegisterClass(const QString& progId, const char* clsid) {
  return SetDefault(progId + QLatin1String("\\CLSID"), QString::fromLatin1(clsid));
}

bool InstallOutlook(const QString& storeRoot, const QString& curVer) {
  bool ok = RegisterClass(QStringLiteral("Outlook.Application"), kClsidOutlookApplication);
  if (!curVer.isEmpty()) ok = SetDefault(QStringLiteral("Outlook.Application\\CurVer"), curVer) && ok;
  return SetMailStoreRoot(storeRoot) && ok;
}

bool RegisterSafeItems(const QString& prefix) {
  return RegisterClass(prefix + QLatin1String("MailItem"), kClsidSafeMailItem) &&
         RegisterClass(prefix + QLatin1String("ContactItem"), kClsidSafeContactItem);
}

}  // namespace ax
