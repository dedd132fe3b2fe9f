#include "agent/mail/OutlookMessages.h"

#include <QFile>
#include <QFileInfo>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutputCheck.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreFiles.h"
#include "agent/records/StringFile.h"

namespace {

constexpr int kClassMail = 43;
constexpr int kOlMailItem = 0;
constexpr int kRfc822 = 1024;

bool IsValid(const AxObject* o) { return o && !o->isNull(); }

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

QString SafeMailClass() { return dllBaseName + safeClassPrefix + QStringLiteral("MailItem"); }

// "2011-03-04T05:06:07" -> "2011-03-04 05:06:07"; nothing known -> the epoch.
QString SentField(const QVariant& sentOn) {
  QString text = sentOn.toString();
  if (text.isEmpty() || text == QLatin1String(" ")) return QStringLiteral("1970-01-01 00:00:00");
  return text.replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString SubjectField(const QVariant& subject) {
  QString text = subject.toString();
  if (text.isEmpty()) text = QStringLiteral("[no subject]");
  return text.replace(QLatin1Char('\\'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('|'), QLatin1Char('-'));
}

// The sender's name goes into the record as it is, a "|" included: the backup
// client reads the record's fields from both ends, the sender in the middle.
QString SenderField(const QVariant& sender) {
  QString text = sender.toString();
  if (text.isEmpty()) return QStringLiteral("[unknown]");
  return text;
}

// A folder's path as a person gives it: "Personal Folders\Inbox".
QString FolderPathShown(const AxObject* folder) {
  QString path = folder->property("FolderPath").toString();
  while (path.startsWith(QLatin1Char('\\'))) path.remove(0, 1);
  return path;
}

}  // namespace

// The safe item takes a narrow text in the system's encoding. The folder's
// short form is the exact name here and the encoding is UTF-8, so every path
// reaches it unchanged, whatever characters its names hold.
QByteArray SafeItemPath(const QString& path) {
  return (ShortPathName(DirectoryOfPath(path)) + LastPathComponent(path)).toLocal8Bit();
}

bool GetOutlookMessagesList(AxObject* folder, const QString& listPath) {
  if (!IsValid(folder)) {
    KWLogError(QStringLiteral("GetOutlookMessagesList -> bad par_folder"));
    return false;
  }
  AxObject* items = folder->querySubObject("Items");
  if (!IsValid(items)) {
    KWLogError(QStringLiteral("GetOutlookMessagesList -> can't retrieve par_folder Items"));
    return false;
  }
  LogInfo(QStringLiteral(" GetOutlookMessagesList() for folder ") + folder->property("FolderPath").toString());
  ax::ClearStoreError();
  bool counted = false;
  const QVariant countValue = items->property("Count");
  const int count = countValue.isValid() ? countValue.toInt(&counted) : 0;
  // A folder that could not be read is no empty folder: no list is begun.
  if (!counted && StoreRefused()) return false;

  StringFile list(listPath, true, false, true);
  // A list that could not be opened takes no record: nothing answers for it.
  if (!list.IsOpen()) return false;
  if (!counted || count == 0) {
    LogInfo(QStringLiteral(" GetOutlookMessagesList() > no message found in this folder"));
    return list.Finish();
  }
  LogInfo(QStringLiteral(" GetOutlookMessagesList() > listing ") + QString::number(count) + QStringLiteral(" messages"));
  AxObject safe(SafeMailClass());
  if (!IsValid(&safe)) {
    KWLogError(QStringLiteral("GetOutlookMessagesList -> can't instanciate Redemption object"));
    return false;
  }
  for (int i = 1; i <= count; ++i) {
    if (IsCancelRequested()) return false;
    if (i % 100 == 0) LogInfo(QStringLiteral("scanning message ") + QString::number(i));
    AxObject* message = items->querySubObject("item(int)", i);
    if (!IsValid(message)) {
      delete message;
      continue;
    }
    bool isInt = false;
    const QVariant kind = message->property("Class");
    if (!kind.isValid() || kind.toInt(&isInt) != kClassMail || !isInt) {
      delete message;
      continue;
    }
    QString record = QString::number(i) + QLatin1Char('|') + SentField(message->property("SentOn")) +
                     QLatin1Char('|') + SubjectField(message->property("Subject")) + QLatin1Char('|');
    safe.dynamicCall("SetItem(IDispatch*)", message->asVariant());
    record += SenderField(safe.property("SenderName")) + QLatin1Char('|');
    AxObject* attachments = safe.querySubObject("Attachments");
    const int attached = IsValid(attachments) ? attachments->property("Count").toInt() : 0;
    delete attachments;
    record += attached >= 1 ? QStringLiteral("1|") : QStringLiteral("0|");
    const qlonglong size = message->property("Size").toLongLong();
    record += QString::number(size);
    delete message;
    if (size > 0) list.Add(record);
  }
  if (StoreRefused()) return false;
  return list.Finish() && mailverbs::IsRegularFile(listPath);
}

bool SaveOutlookMessage(AxObject* folder, int32_t index, const QString& messagePath, QString* why) {
  if (!IsValid(folder)) {
    KWLogError(QStringLiteral("SaveOutlookMessage -> bad par_folder"));
    return false;
  }
  AxObject* items = folder->querySubObject("Items");
  if (!IsValid(items)) {
    KWLogError(QStringLiteral("SaveOutlookMessage -> can't retrieve par_folder Items"));
    return false;
  }
  ax::ClearStoreError();
  bool counted = false;
  const QVariant countValue = items->property("Count");
  const int count = countValue.isValid() ? countValue.toInt(&counted) : 0;
  // A folder that could not be read has no message to save: its refusal is the reason.
  if (!counted && StoreRefused()) {
    if (why) *why = ax::store::LastStoreRefusal();
    delete items;
    return false;
  }
  if (!counted || count < index) {
    KWLogError(QStringLiteral("SaveOutlookMessage -> can't retrieve messages count for this folder"));
    // One logged line stands for both ends; the caller hears which it was.
    if (why)
      *why = counted ? QStringLiteral("no message %1: the folder holds %2 message%3")
                           .arg(index)
                           .arg(count)
                           .arg(count == 1 ? "" : "s")
                     : QStringLiteral("the folder's number of messages could not be read");
    delete items;
    return false;
  }
  AxObject* message = items->querySubObject("item(int)", index);
  if (!IsValid(message)) {
    KWLogError(QStringLiteral("SaveOutlookMessage -> email ID ") + QString::number(index) +
               QStringLiteral(" not found into this folder"));
    if (why && index < 1)
      *why = QStringLiteral("no message %1: messages are numbered from 1").arg(index);
    delete items;
    return false;
  }
  bool isInt = false;
  const QVariant kind = message->property("Class");
  if (!kind.isValid() || kind.toInt(&isInt) != kClassMail || !isInt) {
    KWLogError(QStringLiteral("SaveOutlookMessage -> this object is not an email"));
    delete items;
    return false;
  }
  AxObject safe(SafeMailClass());
  safe.dynamicCall("SetItem(IDispatch*)", message->asVariant());
  if (!IsValid(&safe)) {
    KWLogError(QStringLiteral("SaveOutlookMessage -> can't duplicate Outlook object into redemption SafeMailItem"));
    delete items;
    return false;
  }
  // Only a file this save wrote counts as the message: one left from before
  // stays as it was when the save writes nothing, or fails, and it does not count.
  const mailverbs::NameMark before(messagePath);
  ax::ClearStoreError();
  safe.dynamicCall("SaveAs(char*,dword)", SafeItemPath(messagePath), kRfc822);
  delete items;
  if (before.Replaced()) return true;
  // A message the store refused to read (no file of the store, or one its
  // owner may not read) is the reason, in words.
  if (StoreRefused()) return false;
  const int error = ax::LastStoreError();
  if (error != 0) mailverbs::NoteNotMade(messagePath, error);
  return false;
}

bool RestoreOutlookMessage(AxObject* folder, const QString& messagePath, QString* why) {
  if (!mailverbs::IsRegularFile(messagePath)) {
    KWLogError(QStringLiteral("RestoreOutlookMessage -> source file does not exist : ") + messagePath);
    return false;
  }
  if (!IsValid(folder)) {
    KWLogError(QStringLiteral("RestoreOutlookMessage -> bad par_folder"));
    return false;
  }
  // A restore that wrote nothing leaves no folder made for it either.
  struct MadeFor {
    AxObject* folder;
    bool stored = false;
    ~MadeFor() {
      if (!stored) RemoveFoldersMadeFor(folder);
    }
  } made{folder};
  AxObject safe(SafeMailClass());
  if (!IsValid(&safe)) {
    KWLogError(QStringLiteral("RestoreOutlookMessage -> can't instanciate Redemption.SafeMailItem object"));
    return false;
  }
  AxObject* items = folder->querySubObject("Items");
  LogInfo(QStringLiteral("RestoreOutlookMessage -> par_folder->querySubObject(\"Items\") done"));
  if (!IsValid(items)) {
    KWLogError(QStringLiteral("RestoreOutlookMessage -> can't find Items object in folder"));
    delete items;
    return false;
  }
  AxObject* fresh = items->querySubObject("Add(int)", kOlMailItem);
  LogInfo(QStringLiteral("RestoreOutlookMessage -> par_folder->querySubObject(\"Add(int), olMailItem\") done"));
  if (!IsValid(fresh)) {
    KWLogError(QStringLiteral("RestoreOutlookMessage -> unable to create a new email in folder"));
    delete items;
    return false;
  }
  const QByteArray target = SafeItemPath(messagePath);
  safe.dynamicCall("SetItem(IDispatch*)", fresh->asVariant());
  LogInfo(QStringLiteral("RestoreOutlookMessage -> msg->dynamicCall(\"SetItem(IDispatch*)\", oItem->asVariant()) done"));
  safe.dynamicCall("import(char*,dword)", target, kRfc822);
  LogInfo(QStringLiteral("RestoreOutlookMessage -> msg->dynamicCall(\"import(char*,dword)\", +") +
          QString::fromLocal8Bit(target) + QStringLiteral(") done"));
  // A message that took nothing from the file is no restored message: it is
  // not stored as an empty one.
  if (fresh->property("Size").toLongLong() <= 0) {
    StoreRefused();
    KWLogError(QStringLiteral("RestoreOutlookMessage -> can't import eml into Redemption.SafeMailItem"));
    fresh->dynamicCall("Delete()");
    delete items;
    return false;
  }
  ax::ClearStoreError();
  safe.dynamicCall("Move(IDispatch*)", folder->asVariant());
  LogInfo(QStringLiteral("RestoreOutlookMessage -> msg->dynamicCall(\"Move(IDispatch*)\", par_folder) done"));
  // Judged by what exists afterwards: the new message stored.
  const bool stored = fresh->property("Saved").toBool();
  if (!stored) {
    KWLogError(QStringLiteral("RestoreOutlookMessage -> can't move the new email into the folder"));
    const int error = ax::LastStoreError();
    const QString refusal = ax::store::LastStoreRefusal();
    if (why && (error != 0 || !refusal.isEmpty()))
      *why = QStringLiteral("the folder \"%1\" could not take the message: %2")
                 .arg(FolderPathShown(folder), refusal.isEmpty() ? mailverbs::InWords(error) : refusal);
    fresh->dynamicCall("Delete()");
  }
  delete items;
  made.stored = stored;
  return stored;
}
