/*
 * Answers by-name calls in the manner of Outlook's object model from a store of folders on disk.
 * MakeApplication builds one session holding the root path and the folder table, and every object
 * made from it shares that session: calls lead from the application to the namespace, to a list of
 * folders, to one folder and its items. Member names are matched exactly against lower-case words,
 * so the caller must lower them first, and a name not matched gives Answer::Fail. Code that makes
 * or removes a folder must also call Forget on its path, or the table goes on comparing with the
 * old one.
 */
#include "agent/mail/automation/StoreFolders.h"

#include <QFileInfo>

#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreItems.h"

namespace ax::store {
namespace {

// The folder a folder of the store lies in, by its path.
QString ParentPath(const QString& path) { return path.section(QLatin1Char('/'), 0, -2); }

// Keeps no list of its own: each Call lists the folder again, so an index taken before an add or a
// delete may lead to another folder afterwards.
class Folders : public Dispatch {
 public:
  // dir: the folder whose sub-folders these are (the store root for the namespace's).
  Folders(SessionPtr s, Dir dir, bool ofNamespace) : m_s(std::move(s)), m_dir(std::move(dir)), m_ofNamespace(ofNamespace) {}
  QString TypeName() const override { return QStringLiteral("Folders"); }
  QString FaultName() const override { return m_ofNamespace ? QString() : FolderDisplayName(m_dir); }
  Answer Call(const QString& member, const QVariantList& args) override {
    // A folder that could not be listed has no count and no entries: its
    // refusal is kept for the caller, never taken for an empty folder.
    bool listed = false;
    const QStringList subs = SubFolders(m_dir, &listed);
    // The parent is known without the listing, so it is still answered when the listing fails.
    if (!listed && member != QLatin1String("parent")) return Answer::Fail();
    if (member == QLatin1String("count")) return Answer::Of(static_cast<int>(subs.size()));
    if (member == QLatin1String("item") && args.size() == 1) {
      bool ok = false;
      const int j = ArgInt(args[0], &ok);
      // Text is always a name, even when it reads as a number: item("2") looks for a folder called
      // 2, item(2) takes the second one.
      if (ok && args[0].metaType() != QMetaType::fromType<QString>()) {
        // Indexes count from 1: with three sub-folders item(3) is subs[2], while 0 and 4 fail.
        if (j < 1 || j > subs.size()) return Answer::Fail();
        return Answer::Obj(MakeFolder(m_s, m_s->Open(m_dir.FilePath(subs[j - 1]))));
      }
      const QString wanted = ArgText(args[0]);
      for (const QString& sub : subs) {
        const Dir dir = m_s->Open(m_dir.FilePath(sub));
        if (FolderDisplayName(dir).compare(wanted, Qt::CaseInsensitive) == 0) return Answer::Obj(MakeFolder(m_s, dir));
      }
      return Answer::Fail();
    }
    if (member == QLatin1String("add") && !args.isEmpty()) return Add(ArgText(args[0]), subs);
    if (member == QLatin1String("parent"))
      return Answer::Obj(m_ofNamespace ? MakeNamespace(m_s) : MakeFolder(m_s, m_dir));
    return Answer::Fail();
  }

 private:
  Answer Add(const QString& name, const QStringList& subs) {
    if (name.isEmpty() || !m_dir.IsOpen()) return Answer::Fail();
    // Outlook refuses a second folder of the same name.
    for (const QString& sub : subs)
      if (FolderDisplayName(m_s->Open(m_dir.FilePath(sub))).compare(name, Qt::CaseInsensitive) == 0)
        return Answer::Fail();
    const QString base = SafeDirName(name);
    QString dirName = base;
    // The number is put on the base each time, so suffixes don't pile up: with "Sent" and "Sent
    // (2)" taken, the result is "Sent (3)".
    for (int n = 2; StoreNameTaken(m_dir, dirName); ++n) dirName = base + QStringLiteral(" (%1)").arg(n);
    const QString path = m_dir.FilePath(dirName);
    if (!MakeStoreFolder(m_dir, dirName)) return Answer::Fail();
    // An earlier folder may have been opened under this path; its remembered device and inode
    // would make the table refuse the new one.
    m_s->folders->Forget(path);
    const Dir dir = m_s->Open(path);
    // A sub-folder takes the item type of the folder it is made in; a top folder has none to take
    // and gets 0.
    const int type = m_ofNamespace ? 0 : FolderItemType(m_dir);
    // Properties are written only when there is something to keep: a folder whose directory bears
    // the very name asked for, with type 0, gets no file.
    if (dir.IsOpen() && (dirName != name || type != 0)) {
      Props p;
      p.Set(QStringLiteral("Name"), name);
      if (type != 0) p.Set(QStringLiteral("DefaultItemType"), QString::number(type));
      if (!WriteFolderProps(dir, p)) {
        // Without its properties the folder would stand under the wrong name or type, so it is
        // taken away again and the add fails as a whole.
        RemoveStoreFolder(m_dir, dirName, dir);
        m_s->folders->Forget(path);
        return Answer::Fail();
      }
    }
    return dir.IsOpen() ? Answer::Obj(MakeFolder(m_s, dir)) : Answer::Fail();
  }

  SessionPtr m_s;
  Dir m_dir;
  // True for the list of top folders: its parent is then the namespace, and new folders inherit no
  // type.
  bool m_ofNamespace;
};

}  // namespace

Answer Folder::Call(const QString& member, const QVariantList& args) {
  if (member == QLatin1String("name")) return Answer::Of(FolderDisplayName(m_dir));
  if (member == QLatin1String("folderpath")) return Answer::Of(FolderPath());
  if (member == QLatin1String("defaultitemtype")) return Answer::Of(FolderItemType(m_dir));
  if (member == QLatin1String("folders")) return Answer::Obj(std::make_shared<Folders>(m_s, m_dir, false));
  if (member == QLatin1String("items")) return Answer::Obj(MakeItems(m_s, m_dir));
  if (member == QLatin1String("parent"))
    return Answer::Obj(IsStoreRoot() ? MakeNamespace(m_s) : MakeFolder(m_s, m_s->Open(ParentPath(m_dir.Path()))));
  if (member == QLatin1String("application")) return Answer::Obj(m_s->application.lock());
  if (member == QLatin1String("delete") && args.isEmpty()) return Delete() ? Answer::Of(QVariant()) : Answer::Fail();
  return Answer::Fail();
}

// True for a folder directly below the root, not for the root itself: with root /m, /m/Box gives
// true, /m and /m/Box/Sent give false.
bool Folder::IsStoreRoot() const { return ParentPath(m_dir.Path()) == m_s->root; }

// Removes only a folder holding nothing but its kFolderFile; a message, any other file or a
// sub-folder makes it refuse before anything is touched. The root and the top folders are never
// deleted.
bool Folder::Delete() {
  if (IsStoreRoot() || m_dir.Path() == m_s->root) return false;
  QList<FolderEntry> entries;
  if (!FolderEntries(m_dir, &entries)) return false;
  for (const FolderEntry& entry : entries)
    if (entry.folder || entry.name != QLatin1String(kFolderFile)) return false;
  const store::Dir parent = m_s->Open(ParentPath(m_dir.Path()));
  // This file has to go first, since only an empty folder can be removed. Its absence is no
  // failure.
  if (StoreNameTaken(m_dir, QLatin1String(kFolderFile)) && !RemoveStoreFileAt(m_dir, QLatin1String(kFolderFile)))
    return false;
  // m_dir goes along so that another folder put under the name meanwhile stays.
  if (!RemoveStoreFolder(parent, m_dir.Path().section(QLatin1Char('/'), -1), m_dir)) return false;
  m_s->folders->Forget(m_dir.Path());
  return true;
}

// Climbs from the folder to the root, putting each display name in front: /m/Box/2-sent under root
// /m, shown as Box and Sent, gives \\Box\Sent. The root itself gives just the two backslashes.
QString Folder::FolderPath() const {
  QStringList names;
  QString dir = m_dir.Path();
  while (!dir.isEmpty() && dir != m_s->root) {
    names.prepend(FolderDisplayName(m_s->Open(dir)));
    const QString up = ParentPath(dir);
    // Ends the climb for a path that doesn't lie below the root, which would otherwise never meet
    // it.
    if (up == dir || up.size() < m_s->root.size()) break;
    dir = up;
  }
  return QStringLiteral("\\\\") + names.join(QLatin1Char('\\'));
}

DispatchPtr MakeFolder(const SessionPtr& s, const Dir& dir) { return std::make_shared<Folder>(s, dir); }

namespace {

class Namespace : public Dispatch {
 public:
  explicit Namespace(SessionPtr s) : m_s(std::move(s)) {}
  QString TypeName() const override { return QStringLiteral("Namespace"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("folders"))
      return Answer::Obj(std::make_shared<Folders>(m_s, m_s->Open(m_s->root), true));
    if (member == QLatin1String("getdefaultfolder") && args.size() == 1) {
      bool ok = false;
      const int which = ArgInt(args[0], &ok);
      // An argument that is no number leaves an unopened Dir, which fails below just as a folder
      // not found does.
      const Dir dir = ok ? FindDefaultFolder(m_s, m_s->Open(m_s->root), which, true) : Dir();
      return !dir.IsOpen() ? Answer::Fail() : Answer::Obj(MakeFolder(m_s, dir));
    }
    if (member == QLatin1String("type")) return Answer::Of(QStringLiteral("MAPI"));
    if (member == QLatin1String("parent") || member == QLatin1String("application"))
      return Answer::Obj(m_s->application.lock());
    return Answer::Fail();
  }

 private:
  SessionPtr m_s;
};

}  // namespace

DispatchPtr MakeNamespace(const SessionPtr& s) { return std::make_shared<Namespace>(s); }

namespace {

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
      // A new item starts with an unopened Dir and an empty name: it belongs to no folder, and
      // nothing is written to the store here.
      if (ok && type == kOlMailItem) return Answer::Obj(std::make_shared<MailItem>(m_s, Dir(), QString()));
      if (ok && type == kOlContactItem) return Answer::Obj(std::make_shared<ContactItem>(m_s, Dir(), QString()));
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

}  // namespace

DispatchPtr MakeApplication(const QString& root) {
  auto session = std::make_shared<Session>();
  // Made absolute before anything uses it, because IsStoreRoot and FolderPath compare folder paths
  // with this text; the table gets the same string.
  session->root = QFileInfo(root).absoluteFilePath();
  session->folders = std::make_shared<FolderTable>(session->root);
  auto app = std::make_shared<Application>(session);
  // The application owns the session, and the session refers back without owning, so the two don't
  // keep each other alive. Once the caller drops the application, a folder still held answers
  // "application" with a null object.
  session->application = app;
  return app;
}

}  // namespace ax::store
