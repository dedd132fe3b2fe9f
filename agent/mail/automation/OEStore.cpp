/*
 * Serves an on-disk mail store through COM-style interfaces. CoCreateInstance checks the request
 * and the configured root and hands out a namespace object; this finds folders by id and opens
 * folder objects, which list messages and open or create streams. Initialize must succeed before a
 * folder can be opened or a walk of sub-folders begun. A walk's handle belongs to the caller until
 * the matching close call, and message texts until FreeMessageProps. Most methods first run the
 * hooks in Strikes, which can make them fail before they do their work.
 */
#include "agent/mail/automation/OEStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>
#include <cerrno>

#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreCommon.h"

namespace ax::oe {
namespace {

// Raised and lowered by Counted, so it covers namespaces, folders and streams. Walk handles and
// message texts are not part of it.
std::atomic<int> g_live{0};

// Runs the hooks of one method call: the call hook first, then the fault that
// strikes it, if any.
bool Strikes(const char* type, const char* member, const QString& name = QString()) {
  // Leaves before any text is built, so calls nobody watches cost little.
  if (!Watching()) return false;
  const QString t = QString::fromLatin1(type), m = QString::fromLatin1(member);
  RunCallHook(t, m, name);
  return TakeFault(t, m, name).has_value();
}

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

// An invalid time and one before 1601 both give 0. A millisecond is 10000 units, so one
// millisecond after the start of 1970 gives 116444736000010000.
uint64_t ToFileTime(const QDateTime& when) {
  if (!when.isValid()) return 0;
  const qint64 ms = when.toMSecsSinceEpoch();
  const qint64 ticks = ms * 10000 + static_cast<qint64>(kUnixEpochTicks);
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// The caller owns the result and must free it with delete[], as FreeMessageProps does.
char* CopyText(const QByteArray& bytes) {
  auto* text = new char[static_cast<size_t>(bytes.size()) + 1];
  std::memcpy(text, bytes.constData(), static_cast<size_t>(bytes.size()));
  text[bytes.size()] = 0;
  return text;
}

// The name into the record's 256-byte field, cut to 255 bytes.
void SetName(FolderProps* props, const QString& name) {
  // Latin-1 takes one byte a character, so the cut splits none. Clearing the field first supplies
  // the closing zero and leaves no bytes of an earlier name.
  const QByteArray bytes = name.toLatin1().left(255);
  std::memset(props->szName, 0, sizeof props->szName);
  std::memcpy(props->szName, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// An object starts with one reference, which belongs to whoever created it, and deletes itself
// when the last is released. The count is a plain integer, so one object's references must not be
// changed from two threads at once.
template <typename Base>
class Counted : public Base {
 public:
  Counted() { ++g_live; }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    // The count is copied because the member is gone once the object has deleted itself.
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Counted() override { --g_live; }

 private:
  uint32_t m_refs = 1;
};

// A message read from its file, or a new message kept in memory until committed.
class FileStream final : public Counted<IStream> {
 public:
  explicit FileStream(QString name) : m_name(std::move(name)) {}
  // Opens the message file `name` of the folder: only a regular file.
  bool OpenFile(const store::Dir& dir, const QString& name) {
    store::ReadEnd end = store::ReadEnd::kRefused;
    // The reason for a refusal is not passed on; the validity of the descriptor alone decides. A
    // valid descriptor also puts the stream in its read-only mode.
    m_file = store::OpenStoreFile(dir, name, &end);
    return m_file.Valid();
  }
  HRESULT Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (read) *read = 0;
    if (Strikes("Stream", "Read", m_name)) return kFail;
    if (!buffer) return kInvalidArg;
    qint64 got = 0;
    if (m_file.Valid()) {
      ssize_t n;
      // A read broken off by a signal has moved no data, so it is simply tried again.
      do {
        n = ::read(m_file.Get(), buffer, count);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return kFail;
      got = n;
    } else {
      // Gives at most what is left: with 10 bytes held and position 8, a request for 5 gets 2. At
      // the end the call still succeeds with a count of 0, which is how a reader learns that it is
      // done.
      got = qMin<qint64>(count, m_bytes.size() - m_position);
      std::memcpy(buffer, m_bytes.constData() + m_position, static_cast<size_t>(got));
      m_position += got;
    }
    if (read) *read = static_cast<uint32_t>(got);
    return kOk;
  }
  HRESULT Write(const void* bytes, uint32_t count, uint32_t* written) override {
    if (written) *written = 0;
    if (Strikes("Stream", "Write", m_name)) return kFail;
    if (m_file.Valid()) return kFail;  // a stored message is not changed
    if (count && !bytes) return kInvalidArg;
    // Data is added at the end whatever has been read so far; the read position does not move.
    m_bytes.append(static_cast<const char*>(bytes), count);
    if (written) *written = count;
    return kOk;
  }
  const QByteArray& Bytes() const { return m_bytes; }

 private:
  QString m_name;
  plat::UniqueFd m_file;
  QByteArray m_bytes;
  // Used for in-memory streams only; for an open file the descriptor keeps the position.
  qint64 m_position = 0;
};

// The messages of a folder's walk: their file names, in the folder's order.
struct MessageWalk {
  // The names are fixed when the walk begins, so messages added later do not appear in it.
  QStringList files;
  qsizetype next = 0;
};

// Holds full paths, and each folder is opened only when the walk reaches it.
struct SubFolderWalk {
  QStringList dirs;
  qsizetype next = 0;
};

class StoreFolder final : public Counted<IStoreFolder> {
 public:
  StoreFolder(store::Dir dir, QString name) : m_dir(std::move(dir)), m_name(std::move(name)) {}

  HRESULT GetFirstMessage(uint32_t, uint32_t, uint32_t firstId, MessageProps* props, EnumHandle* handle) override {
    if (handle) *handle = nullptr;
    if (Strikes("StoreFolder", "GetFirstMessage", m_name)) return kFail;
    // The caller must set cbSize beforehand; a record of another size is refused before anything
    // is written to it.
    if (!props || !handle || props->cbSize != sizeof(MessageProps)) return kInvalidArg;
    // Owned here until the first message is filled in, so each early return frees it and leaves
    // the caller's handle null.
    auto walk = std::make_unique<MessageWalk>();
    bool listed = false;
    const QStringList files = store::ItemFiles(m_dir, &listed);
    // A folder that could not be listed is no empty folder.
    if (!listed) return kFail;
    for (const QString& n : files) {
      if (!n.endsWith(QLatin1String(".eml"))) continue;
      // All bits set: from the start; otherwise from that message on.
      if (firstId != 0xFFFFFFFFu && StoreItemId(n) < firstId) continue;
      // The starting id need not exist: with messages 3, 5 and 9, a start of 4 gives 5 and 9.
      walk->files.append(n);
    }
    // No handle is given out in this case, so there is nothing to close.
    if (walk->files.isEmpty()) return kNoMore;
    Fill(walk.get(), props);
    *handle = walk.release();
    return kOk;
  }
  HRESULT GetNextMessage(EnumHandle handle, uint32_t, MessageProps* props) override {
    if (Strikes("StoreFolder", "GetNextMessage", m_name)) return kFail;
    auto* walk = static_cast<MessageWalk*>(handle);
    if (!walk || !props || props->cbSize != sizeof(MessageProps)) return kInvalidArg;
    // The end of the list does not free the walk; the caller must still close the handle.
    if (walk->next >= walk->files.size()) return kNoMore;
    // Overwrites the text pointers in the record, so the caller must free the previous message's
    // texts first.
    Fill(walk, props);
    return kOk;
  }
  HRESULT GetMessageClose(EnumHandle handle) override {
    // The hook's answer is ignored here and in the other freeing calls, since the memory has to be
    // released whatever it says.
    Strikes("StoreFolder", "GetMessageClose", m_name);
    delete static_cast<MessageWalk*>(handle);
    return kOk;
  }
  HRESULT FreeMessageProps(MessageProps* props) override {
    Strikes("StoreFolder", "FreeMessageProps", m_name);
    if (!props) return kInvalidArg;
    delete[] props->pszNormalSubject;
    delete[] props->pszDisplayFrom;
    // Cleared so that a second call on the same record frees nothing twice.
    props->pszNormalSubject = props->pszDisplayFrom = nullptr;
    return kOk;
  }
  HRESULT OpenMessage(uint32_t messageId, const char* interfaceId, void** object) override {
    if (object) *object = nullptr;
    if (Strikes("StoreFolder", "OpenMessage", m_name)) return kFail;
    if (!object) return kInvalidArg;
    if (!interfaceId || std::strcmp(interfaceId, kStreamInterface) != 0) return kNoInterface;
    const QString file = MessageFile(messageId);
    if (file.isEmpty()) return kNotFound;
    auto* stream = new FileStream(file);
    if (!stream->OpenFile(m_dir, file)) {
      // Drops the only reference, which deletes the stream.
      stream->Release();
      return kFail;
    }
    *object = static_cast<IStream*>(stream);
    return kOk;
  }
  HRESULT CreateStream(void*, uint32_t, IStream** stream, uint32_t* messageId) override {
    if (stream) *stream = nullptr;
    if (Strikes("StoreFolder", "CreateStream", m_name)) return kFail;
    if (!stream || !messageId) return kInvalidArg;
    // This method writes no message: the caller fills the stream and passes it back with the id to
    // CommitStream, which makes the file.
    const QString name = store::NewItemName(m_dir, QStringLiteral(".eml"));
    bool ok = false;
    // Parsed as 64 bits so that a number such as 4294967296 is seen at full size and refused by
    // the range test.
    const qint64 id = name.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
    // Ids are 32-bit: a folder whose numbers are used up takes no new message.
    if (!ok || id <= 0 || id > std::numeric_limits<uint32_t>::max()) return kFail;
    *messageId = static_cast<uint32_t>(id);
    *stream = new FileStream(QString());
    return kOk;
  }
  HRESULT CommitStream(void*, uint32_t, uint32_t, IStream* stream, uint32_t messageId, void*) override {
    if (Strikes("StoreFolder", "CommitStream", m_name)) return kFail;
    auto* own = dynamic_cast<FileStream*>(stream);
    // The cast turns away null and streams of another class. An id already in use is refused too,
    // so a commit does not replace a stored message. The caller keeps its reference to the stream.
    if (!own || messageId == 0 || !MessageFile(messageId).isEmpty()) return kInvalidArg;
    // Pads to at least four digits: 7 gives "0007.eml", 12345 gives "12345.eml". StoreItemId reads
    // the same number back from either.
    const QString name = QStringLiteral("%1.eml").arg(messageId, 4, 10, QLatin1Char('0'));
    store::FileId written;
    if (!store::WriteStoreFile(m_dir, name, own->Bytes(), &written)) return kFail;
    // A message whose number the folder cannot keep is taken back (the very
    // file written, through the folder opened once): the folder stays as it
    // was, and the commit fails.
    if (!store::NoteItemAdded(m_dir, name)) {
      store::TakeBackStoreFile(m_dir, name, written);
      return kFail;
    }
    return kOk;
  }

 private:
  // Compares numbers, not names, so it finds a message however its number is padded. Empty text
  // means that there is none.
  QString MessageFile(uint32_t id) const {
    for (const QString& n : store::ItemFiles(m_dir))
      if (n.endsWith(QLatin1String(".eml")) && StoreItemId(n) == id) return n;
    return QString();
  }
  void Fill(MessageWalk* walk, MessageProps* props) {
    // Moves the walk on before reading, so callers must have checked that a name is left.
    const QString file = walk->files[walk->next++];
    // A message that is no file of the store (a link, a FIFO) is read as empty.
    QByteArray bytes;
    store::ReadStoreFile(m_dir, file, &bytes);
    const MessageInfo info = ParseMessage(bytes);
    // Properties kept beside the message win over the message's own.
    Props extra;
    if (store::FolderHasFile(m_dir, file + QLatin1String(".props")))
      store::ReadPropsFile(m_dir, file + QLatin1String(".props"), &extra);
    bool found = false;
    // The flag decides, not the text: an empty "Subject" kept beside the message still hides the
    // message's own.
    QString subject = extra.Get(QStringLiteral("Subject"), &found);
    if (!found) subject = info.subject;
    QString sender = extra.Get(QStringLiteral("SenderName"), &found);
    if (!found) sender = info.senderName;
    props->dwMessageId = StoreItemId(file);
    props->dwState = extra.Get(QStringLiteral("State")).toUInt();
    props->dwFlags = extra.Get(QStringLiteral("Flags")).toUInt();
    qint64 size = 0;
    store::StoreFileFacts(m_dir, file, &size, nullptr);
    // A size beyond 32 bits is reported as 4294967295 instead of wrapping round to a small number.
    props->cbMessage = static_cast<uint32_t>(qMin<qint64>(size, std::numeric_limits<uint32_t>::max()));
    props->ftSent = ToFileTime(info.sentOn);
    props->pszNormalSubject = CopyText(subject.toLocal8Bit());
    props->pszDisplayFrom = CopyText(sender.toLatin1());
  }

  store::Dir m_dir;
  QString m_name;
};

class StoreNamespace final : public Counted<IStoreNamespace> {
 public:
  // m_root is declared before m_folders and so is set first; it copies the path before the move
  // empties it. Swapping the two members would leave m_root without its path.
  explicit StoreNamespace(QString root) : m_root(root), m_folders(std::move(root)) {}

  HRESULT Initialize(void*, uint32_t) override {
    if (Strikes("StoreNamespace", "Initialize")) return kFail;
    if (!m_folders.Open(m_root).IsOpen()) return kFail;
    m_initialized = true;
    return kOk;
  }
  HRESULT OpenFolder(uint32_t folderId, uint32_t, IStoreFolder** folder) override {
    if (folder) *folder = nullptr;
    if (!m_initialized) return kNotInitialized;
    if (!folder) return kInvalidArg;
    // Looked up before the hooks run because they are told the folder's shown name; they get an
    // empty one when there is no such folder.
    const store::Dir dir = FolderDir(folderId);
    if (Strikes("StoreNamespace", "OpenFolder", !dir.IsOpen() ? QString() : store::FolderDisplayName(dir)))
      return kFail;
    if (!dir.IsOpen()) return kNotFound;
    *folder = new StoreFolder(dir, store::FolderDisplayName(dir));
    return kOk;
  }
  HRESULT GetFolderProps(uint32_t folderId, uint32_t, FolderProps* props) override {
    if (!m_initialized) return kNotInitialized;
    const store::Dir dir = FolderDir(folderId);
    if (Strikes("StoreNamespace", "GetFolderProps", !dir.IsOpen() ? QString() : store::FolderDisplayName(dir)))
      return kFail;
    if (!props || props->cbSize != sizeof(FolderProps)) return kInvalidArg;
    if (!dir.IsOpen()) return kNotFound;
    return Fill(dir, folderId, props);
  }
  HRESULT GetFirstSubFolder(uint32_t parentId, FolderProps* props, EnumHandle* handle) override {
    if (handle) *handle = nullptr;
    if (!m_initialized) return kNotInitialized;
    if (Strikes("StoreNamespace", "GetFirstSubFolder")) return kFail;
    if (!props || !handle || props->cbSize != sizeof(FolderProps)) return kInvalidArg;
    const store::Dir parent = FolderDir(parentId);
    // A folder that was found but refused is a failure, while an id that leads nowhere is simply
    // not found.
    if (!parent.IsOpen()) return parent.Refusal().isEmpty() ? kNotFound : kFail;
    bool listed = false;
    const QStringList subs = store::SubFolders(parent, &listed);
    if (!listed) return kFail;
    auto walk = std::make_unique<SubFolderWalk>();
    for (const QString& n : subs) walk->dirs.append(parent.FilePath(n));
    if (walk->dirs.isEmpty()) return kNoMore;
    const HRESULT r = Next(walk.get(), props);
    // The handle is given out only when the first folder could be read; otherwise the walk is
    // freed on return.
    if (r == kOk) *handle = walk.release();
    return r;
  }
  HRESULT GetNextSubFolder(EnumHandle handle, FolderProps* props) override {
    if (Strikes("StoreNamespace", "GetNextSubFolder")) return kFail;
    auto* walk = static_cast<SubFolderWalk*>(handle);
    if (!walk || !props || props->cbSize != sizeof(FolderProps)) return kInvalidArg;
    if (walk->next >= walk->dirs.size()) return kNoMore;
    return Next(walk, props);
  }
  HRESULT GetSubFolderClose(EnumHandle handle) override {
    Strikes("StoreNamespace", "GetSubFolderClose");
    delete static_cast<SubFolderWalk*>(handle);
    return kOk;
  }

 private:
  HRESULT Next(SubFolderWalk* walk, FolderProps* props) {
    // The walk steps on even if this folder then fails, so the next call goes to the one after it
    // instead of failing on the same folder again.
    const store::Dir dir = m_folders.Open(walk->dirs[walk->next++]);
    uint32_t id = 0;
    if (!store::StoreFolderId(m_folders, dir, &id)) return kFail;
    // Remembered so that a later call with this id opens the folder directly instead of searching
    // the tree.
    m_idPaths.insert(id, dir.Path());
    return Fill(dir, id, props);
  }
  // May fail with the record partly filled, so its contents count only when the result is kOk.
  HRESULT Fill(const store::Dir& dir, uint32_t id, FolderProps* props) {
    // The folder's properties are read once: one that cannot be read (a
    // link, a FIFO at its ".folder") fails the call.
    Props own;
    if (!store::ReadFolderProps(dir, &own)) return kFail;
    props->dwFolderId = id;
    props->sfType = own.Get(QStringLiteral("SpecialFolder")).toInt();
    // Counts of a folder that could not be listed are no counts.
    bool listed = false;
    props->cSubFolders = static_cast<int32_t>(store::SubFolders(dir, &listed).size());
    if (!listed) return kFail;
    const QStringList files = store::ItemFiles(dir, &listed);
    if (!listed) return kFail;
    uint32_t messages = 0;
    for (const QString& n : files)
      if (n.endsWith(QLatin1String(".eml"))) ++messages;
    props->cMessage = messages;
    props->cUnread = 0;
    SetName(props, store::FolderDisplayName(dir));
    return kOk;
  }
  // The folder of an id: where it was last seen, while it still has that
  // id; else found depth first (ids are given on first sight). A walk of the
  // tree thus looks each folder up once, not once per folder before it.
  store::Dir FolderDir(uint32_t id) {
    if (id == 0) return m_folders.Open(m_root);
    const auto seen = m_idPaths.constFind(id);
    if (seen != m_idPaths.constEnd()) {
      const store::Dir dir = m_folders.Open(*seen);
      uint32_t own = 0;
      // The id is read again from the folder, because another folder may have come to stand at the
      // remembered path. On a mismatch the whole tree is searched.
      if (dir.IsOpen() && store::StoreFolderId(m_folders, dir, &own) && own == id) return dir;
    }
    return Find(m_folders.Open(m_root), id);
  }
  // Notes the path of each folder whose id it can read on the way, so one search also speeds up
  // later lookups of other ids. Each folder is tested before those below it.
  store::Dir Find(const store::Dir& dir, uint32_t id) {
    for (const QString& n : store::SubFolders(dir)) {
      const store::Dir sub = m_folders.Open(dir.FilePath(n));
      uint32_t own = 0;
      if (store::StoreFolderId(m_folders, sub, &own)) m_idPaths.insert(own, sub.Path());
      // own stays 0 when no id could be read, and 0 stands for the root, so a zero must not count
      // as a match here.
      if (own == id && id != 0) return sub;
      const store::Dir below = Find(sub, id);
      if (below.IsOpen()) return below;
    }
    return store::Dir();
  }

  QString m_root;
  store::FolderTable m_folders;
  // A hint, not a record: FolderDir checks each entry before using it, so stale paths may stay.
  QHash<uint32_t, QString> m_idPaths;
  bool m_initialized = false;
};

}  // namespace

HRESULT CoCreateInstance(const char* classId, void* outer, uint32_t context, const char* interfaceId,
                         void** object) {
  RequireCom("CoCreateInstance");
  if (object) *object = nullptr;
  if (Strikes("StoreNamespace", "new")) return kClassNotRegistered;
  // Aggregation is not supported, so an outer object is refused.
  if (!object || outer) return kInvalidArg;
  // The context may hold several flags; one in common with kServerContexts is enough.
  if (!classId || std::strcmp(classId, kStoreNamespaceClass) != 0 || !(context & kServerContexts))
    return kClassNotRegistered;
  if (!interfaceId || std::strcmp(interfaceId, kStoreNamespaceInterface) != 0) return kNoInterface;
  QString root = OEStoreRoot();
  while (root.endsWith(QLatin1Char('/')) && root.size() > 1) root.chop(1);
  // Slashes at the end are cut first, with "/" itself kept: "/a//" becomes "/a". A root that is
  // unset or cannot be opened is reported like a class that is not registered.
  if (root.isEmpty() || !store::OpenFolderAlone(root).IsOpen()) return kClassNotRegistered;
  *object = static_cast<IStoreNamespace*>(new StoreNamespace(QFileInfo(root).absoluteFilePath()));
  return kOk;
}

// Returns to 0 once each reference handed out has been released, which makes a forgotten Release
// visible.
int LiveObjects() { return g_live.load(); }

}  // namespace ax::oe
