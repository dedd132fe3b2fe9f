/*
 * Wraps a mail or contact item behind a late-bound object whose members are picked by lower-case
 * name. A caller first hands over the item with "setitem"; until that succeeds, every other call
 * fails. A few members are answered here, chiefly file export and import, and the rest go on to
 * the wrapped item. Files read for import pass one size-bounded reader, and store refusals are
 * noted for the thread so that the caller can ask for the reason.
 */
#include "agent/mail/automation/SafeItems.h"

#include <QFile>

#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreFolders.h"
#include "agent/mail/automation/StoreItems.h"

namespace ax::store {
namespace {

template <typename T>
std::shared_ptr<T> ItemOf(const QVariantList& args) {
  // The cast gives null for an object of another class, so a contact handed to the mail wrapper is
  // turned down here.
  return args.size() == 1 ? std::dynamic_pointer_cast<T>(DispatchOf(args[0])) : nullptr;
}

Dir FolderDirOf(const QVariant& v) {
  const auto folder = std::dynamic_pointer_cast<Folder>(DispatchOf(v));
  // Anything but a folder gives a closed Dir without a refusal text, which the move below fails on
  // silently.
  return folder ? folder->Dir() : store::Dir();
}

// An item whose file the store refused (a link, a FIFO under its name) is
// saved as no file: the refusal is said again for the caller.
bool Unread(const Item& item) {
  if (item.Refused().isEmpty()) return false;
  // A thread keeps just its latest refusal, and other store calls may have replaced this one
  // since.
  NoteStoreRefusal(item.Refused());
  return true;
}

// The file an item is imported from, read whole when the store would take
// an item of its size (StoreFileBound, by the kind `like` names): a larger
// one is refused in words before it costs its size in memory.
bool ReadSource(const QString& path, const QString& like, QByteArray* bytes) {
  // The path is the caller's, checked: the line that names it is theirs.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // Only the ending of `like` counts: "x.eml" allows 256 MiB, "x.contact" 1 MiB.
  const qint64 bound = StoreFileBound(like);
  if (f.size() > bound) {
    NoteStoreRefusal(QStringLiteral("the file is larger than the store takes (%1 MiB at most): it is not restored")
                         .arg(bound / (1024 * 1024)));
    return false;
  }
  *bytes = f.read(bound + 1);
  // Asking for one byte past the bound exposes a file that grew after the size check: with 1 MiB
  // allowed, 1048577 bytes read means failure. `bytes` may then hold partial data, which callers
  // must drop.
  return bytes->size() <= bound && f.error() == QFileDevice::NoError;
}

class SafeMailItem : public Dispatch {
 public:
  QString TypeName() const override { return QStringLiteral("SafeMailItem"); }
  Answer Call(const QString& member, const QVariantList& args) override {
    if (member == QLatin1String("setitem")) {
      // A failed SetItem also lets go of the item held before.
      m_item = ItemOf<MailItem>(args);
      return m_item ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("item")) return m_item ? Answer::Obj(m_item) : Answer::Fail();
    if (!m_item) return Answer::Fail();
    if (member == QLatin1String("sendername")) {
      bool found = false;
      const QString v = m_item->Extra().Get(QStringLiteral("SenderName"), &found);
      // A stored entry wins whenever it is found, even if its text is empty.
      return Answer::Of(found ? v : m_item->Info().senderName);
    }
    if (member == QLatin1String("senderemailaddress")) return Answer::Of(m_item->Info().senderAddress);
    if (member == QLatin1String("attachments")) {
      bool found = false;
      const QString v = m_item->Extra().Get(QStringLiteral("Attachments"), &found);
      return Answer::Obj(std::make_shared<Attachments>(found ? v.toInt() : m_item->Info().attachments));
    }
    // With another number of arguments the call falls through to the wrapped item.
    if (member == QLatin1String("saveas") && args.size() == 2) {
      if (args[1].toInt() != kOlRfc822) return Answer::Fail();
      // Tested before writing, so a refused item leaves an existing target file untouched.
      if (Unread(*m_item)) return Answer::Fail();
      return WriteFileReplacing(ArgText(args[0]), m_item->Bytes()) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("import") && args.size() == 2) {
      if (args[1].toInt() != kOlRfc822) return Answer::Fail();
      // Read into a local first: a failed read leaves the item's content as it was.
      QByteArray bytes;
      if (!ReadSource(ArgText(args[0]), QStringLiteral("x.eml"), &bytes)) return Answer::Fail();
      m_item->SetBytes(bytes);
      return Answer::Of(QVariant());
    }
    if (member == QLatin1String("move") && args.size() == 1) {
      const Dir dir = FolderDirOf(args[0]);
      if (!dir.IsOpen() && !dir.Refusal().isEmpty()) NoteStoreRefusal(dir.Refusal());
      return dir.IsOpen() && m_item->MoveTo(dir) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    // Everything else is the Outlook item's own.
    return m_item->Call(member, args);
  }

 private:
  // Shared with whoever handed it over, so changes made here show there too.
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
      if (args[1].toInt() != kOlContactFile) return Answer::Fail();
      if (Unread(*m_item)) return Answer::Fail();
      return WriteFileReplacing(ArgText(args[0]), m_item->ContactFile()) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    if (member == QLatin1String("import") && args.size() == 2) {
      if (args[1].toInt() != kOlContactFile) return Answer::Fail();
      QByteArray bytes;
      if (!ReadSource(ArgText(args[0]), QStringLiteral("x.contact"), &bytes)) return Answer::Fail();
      // Unlike the mail import, this can still fail after reading, when the item does not accept
      // the bytes.
      return m_item->ImportContactFile(bytes) ? Answer::Of(QVariant()) : Answer::Fail();
    }
    // Without arguments the name is tried as a property first; only if that read fails is it
    // called as a method.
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

}  // namespace

DispatchPtr MakeSafeMailItem() { return std::make_shared<SafeMailItem>(); }
DispatchPtr MakeSafeContactItem() { return std::make_shared<SafeContactItem>(); }

}  // namespace ax::store
