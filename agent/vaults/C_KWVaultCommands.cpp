// Command requests of the remote vault: FLU documents for the requests by id,
// deletions, the trash, file versions and shared links.
#include <memory>

#include "agent/commands/C_KWVaultResult.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/VersionTag.h"
#include "agent/records/C_KWDataInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWDisplayInfo.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"
#include "agent/records/FluRequest.h"
#include "agent/vaults/C_KWVault.h"
#include "agent/vaults/VaultLog.h"

namespace {

// The version is floored at 2 and fits one byte, and four bytes of the resulting tag become four
// characters. They must stand in front of the "command=" part in each hand-built text below.
QString Tag(int version) {
  const VersionTag tag(5, static_cast<uint8_t>(std::max(version, 2)));
  QString text;
  for (int i = 0; i < 4; ++i) text += QChar(tag.Data()[i]);
  return text;
}

// One value of a hand-built text: its length, "|", the value, "|".
QString Value(const QString& value, qsizetype length) {
  // For "1234" with length 4 this gives "4|1234|". The length is a parameter because callers don't
  // count alike: paths are counted in UTF-8 bytes, ids and type letters in QChars.
  return QString::number(length) + QLatin1Char('|') + value + QLatin1Char('|');
}
// Counts UTF-16 units, which equals the UTF-8 byte count as long as the value is plain ASCII. Use
// the two-argument form for text that may hold other characters.
QString Value(const QString& value) { return Value(value, value.size()); }

// Shifts the codes 1 to 1524 up by 16, so a service code of 5 is reported as 21. Zero stays zero
// and keeps meaning success; negative codes and those from 1525 on pass unchanged.
int ServiceCode(int code) { return code >= 1 && code <= 1524 ? code + 16 : code; }

// Serves the error log only; a record without display info is named by its path alone.
QString FolderAndCaption(const I_KWDataInfo* record) {
  const C_KWDisplayInfo* display = record->GetDisplayInfo();
  return record->GetPath() + (display ? display->GetCaption() : QString());
}

// Builds the paths of a DELETE_PATH request and is used again to find the items its reply speaks
// of. Both sides must come from here, or the exact comparison of the reply's paths would miss.
QString FullPathOf(const I_KWDataInfo* record) {
  const auto* named = dynamic_cast<const C_KWDataWithName*>(record);
  return named ? named->GetFullPath() : record->GetPath();
}

// A copy of the record as a remote-file record, or null.
std::unique_ptr<C_KWDataRemoteFileInfo> AsRemoteFile(const I_KWDataInfo* record) {
  // Type 12 is what makes the downcast valid. The clone belongs to the caller, so the record in
  // the item list is never altered.
  if (record->GetType() == 12)
    return std::unique_ptr<C_KWDataRemoteFileInfo>(static_cast<C_KWDataRemoteFileInfo*>(record->Clone()));
  // The raw pointer goes into a unique_ptr before any check, so a record that was built but is
  // then refused is still freed.
  I_KWDataInfo* built = nullptr;
  const bool ok = C_KWDataInfo::BuildDataInfoFromMetaData(record, &built);
  std::unique_ptr<I_KWDataInfo> owned(built);
  if (!ok || !owned || owned->GetType() != 12) return nullptr;
  return std::unique_ptr<C_KWDataRemoteFileInfo>(static_cast<C_KWDataRemoteFileInfo*>(owned.release()));
}

// Gives the code to every type 12 entry with this id, duplicates included. Entries of another
// type, and those whose id the reply never names, keep the status set before the call, so the
// caller must set its default first.
void MatchRemoteId(I_KWVaultResult* result, const QString& id, int code, bool logErrors) {
  for (int i = 0; i < result->GetCount(); ++i) {
    const I_KWDataInfo* entry = result->GetItem(i);
    if (!entry || entry->GetType() != 12) continue;
    if (static_cast<const C_KWDataRemoteFileInfo*>(entry)->GetDid() != id) continue;
    result->SetStatus(i, code);
    if (logErrors && code != 0)
      KWLogError(QStringLiteral("C_KWVault::Req_TRASH() > error ") + QString::number(code) + QStringLiteral(" on ") +
                 FolderAndCaption(entry));
  }
}

// Reads one "length|text|" run off the front of text; false at its end or on a bad length.
enum class Run { Value, End, Bad };
// "3|abc|2|de|" yields "abc" and leaves "2|de|" for the next call. Text that is empty, has no bar
// or starts with one is the end; a length that is zero, negative or no number is Bad, so an empty
// value written as "0||" reads as Bad too. Both outputs stay untouched unless a value is found.
Run NextRun(QString& text, QString& value) {
  const qsizetype bar = text.indexOf(QLatin1Char('|'));
  if (bar <= 0) return Run::End;
  const QString lengthText = text.left(bar);
  const int64_t length = IsInteger(lengthText) ? StringToInt64(lengthText) : 0;
  if (length <= 0) return Run::Bad;
  value = text.mid(bar + 1, static_cast<qsizetype>(length));
  // The last + 1 steps over the bar that closes the value. If the length reaches past the text,
  // the value is whatever was left and the next call finds the end.
  text = text.mid(bar + 1 + static_cast<qsizetype>(length) + 1);
  return Run::Value;
}

}  // namespace

// The return value tells only how the posting went. What the service decided about the items is in
// the reply, which each caller has to read for itself.
int C_KWVault::PostText(uint64_t requestId, const QString& text, QString& reply) {
  C_KWServer::Fields fields;
  fields.insert(QStringLiteral("TORVEX"), text);
  return RequestFLU(requestId, nullptr, fields, reply, false);
}

// ---------------------------------------------------------------- requests by id

int C_KWVault::Req_MKFOLDER(uint64_t parentId, const QString& name, uint64_t& newId) {
  FluRequest request;
  request.SetCommand(QStringLiteral("MKFOLDER"));
  request.AddParameter(QStringLiteral("id"), QString::number(parentId));
  request.AddParameter(QStringLiteral("name"), name);
  QString reply;
  const int posted = PostText(0, request.GetFLUString(), reply);
  if (posted != 0) return posted;
  FluReply answer;
  answer.Parse(reply);
  const int result = answer.GetResult();
  // newId is written only when the service reports success and sends at least one record;
  // otherwise the caller's value stands. An id that is no integer gives 0 although the result is
  // still 0.
  if (result == 0 && !answer.GetMeta().isEmpty()) {
    const QString id = answer.GetMeta().first()->GetValue(QStringLiteral("id"));
    newId = IsInteger(id) ? static_cast<uint64_t>(StringToInt64(id)) : 0;
  }
  return result;
}

namespace {
// A posting error wins and the reply is then not parsed; otherwise the result inside the reply is
// the answer.
int ReplyResult(int posted, const QString& reply) {
  if (posted != 0) return posted;
  FluReply answer;
  answer.Parse(reply);
  return answer.GetResult();
}
}  // namespace

int C_KWVault::Req_RENAME_BY_ID(uint64_t id, const QString& name, bool folder) {
  FluRequest request;
  request.SetCommand(QStringLiteral("RENAME"));
  request.AddParameter(QStringLiteral("id"), QString::number(id));
  request.AddParameter(QStringLiteral("name"), name);
  request.AddParameter(QStringLiteral("type"), folder ? QStringLiteral("D") : QStringLiteral("F"));
  QString reply;
  // The reply is passed by reference, so ReplyResult sees the text PostText has filled in,
  // whatever order the two arguments are evaluated in.
  return ReplyResult(PostText(0, request.GetFLUString(), reply), reply);
}

int C_KWVault::Req_MOVE_BY_ID(uint64_t id, uint64_t destination, bool folder) {
  FluRequest request;
  request.SetCommand(QStringLiteral("MOVE"));
  request.AddParameter(QStringLiteral("dest"), QString::number(destination));
  request.AddParameter(QStringLiteral("id"), QString::number(id));
  request.AddParameter(QStringLiteral("type"), folder ? QStringLiteral("D") : QStringLiteral("F"));
  QString reply;
  return ReplyResult(PostText(0, request.GetFLUString(), reply), reply);
}

int C_KWVault::Req_DELETE_BY_ID(const QList<uint64_t>& ids, const QStringList& types) {
  // Ids and types pair up by position: 7 and 9 with "F" and "D" go out as "7,9" and "F,D". Lists
  // of different lengths would give an id the wrong type, and an empty one names nothing, so both
  // are refused before posting.
  if (ids.isEmpty() || ids.size() != types.size()) return 21;
  QStringList idTexts;
  for (uint64_t id : ids) idTexts << QString::number(id);
  FluRequest request;
  request.SetCommand(QStringLiteral("DELETE"));
  request.AddParameter(QStringLiteral("ids"), idTexts.join(QLatin1Char(',')));
  request.AddParameter(QStringLiteral("types"), types.join(QLatin1Char(',')));
  QString reply;
  return ReplyResult(PostText(0, request.GetFLUString(), reply), reply);
}

// ---------------------------------------------------------------- deletion and trash

int C_KWVault::Req_DELETE(uint64_t requestId, const QList<I_KWDataInfo*>& items, bool toTrash,
                          I_KWVaultResult* result) {
  if (!result) {
    KWLogError(QStringLiteral("C_KWVault::Req_DELETE() : par_result == NULL"));
    return 1;
  }
  // The items are registered before any of them is checked, so each later exit has entries to put
  // a status on.
  result->AddItems(items);
  VaultTrace(QStringLiteral(" C_KWVault::Req_DELETE() > ") + QString::number(items.size()));
  bool folderMark = false;
  bool idRequest = false;
  QString ids, types, paths;
  for (const I_KWDataInfo* record : items) {
    if (!record) {
      KWLogError(QStringLiteral("C_KWVault::Req_DELETE() > invalid data info"));
      continue;
    }
    std::unique_ptr<I_KWDataInfo> copy;
    if (C_KWDataUtils::IsFolder(record)) {
      copy.reset(record->Clone());
      folderMark = true;
    } else {
      copy = AsRemoteFile(record);
      if (!copy) {
        KWLogError(QStringLiteral("C_KWVault::Req_DELETE() > data cannot be converte to RemoteFile"));
        continue;
      }
    }
    if (!folderMark) {
      idRequest = true;
      // The downcast holds because no folder has been met so far, so the copy came from
      // AsRemoteFile.
      const QString did = static_cast<C_KWDataRemoteFileInfo*>(copy.get())->GetDid();
      // A file without an id adds neither an id nor a type, which keeps the two runs in step.
      if (!did.isEmpty()) {
        ids += Value(did);
        types += Value(QStringLiteral("F"));
      }
    } else {
      const QString full = FullPathOf(copy.get());
      // The length is in UTF-8 bytes: "/é" has two characters but goes out as "3|/é|".
      paths += Value(full, full.toUtf8().size());
    }
  }
  // The version picks the tag and also the shape of the reply expected below: one verdict for all
  // items under 5, one code per item from 5 on.
  const int v = std::max(2, GetCommandVersion(toTrash ? QStringLiteral("TRASH") : QStringLiteral("DELETE")));
  QString text = Tag(v);
  bool pathRequest = false;
  bool empty;
  // The trash request carries ids only, so a list made up of folders alone leaves it empty and
  // ends with status 21, unsent.
  if (toTrash) {
    text += QStringLiteral("command=TRASH#ids=") + ids + QStringLiteral("#types=") + types + QStringLiteral("#;");
    empty = ids.isEmpty();
  } else if (!idRequest) {
    const QString init = QString::number(m_init);
    text += QStringLiteral("command=DELETE_PATH#path=") + paths + QStringLiteral("#init=") + Value(init) +
            QStringLiteral("#;");
    pathRequest = true;
    empty = paths.isEmpty();
  } else {
    text += QStringLiteral("command=DELETE#ids=") + ids + QStringLiteral("#types=") + types + QStringLiteral("#;");
    empty = ids.isEmpty();
  }
  // A request that names no item is never sent: the service might read it
  // as all of them.
  if (empty) {
    result->SetAllStatus(21);
    return result->GetResult();
  }
  VaultTrace(QStringLiteral(" C_KWVault::Req_TRASH() >") + text);
  QString reply;
  const int posted = PostText(requestId, text, reply);
  // 14 is the default that remains when the posting fails, the reply is empty or unreadable, or
  // the reply leaves an item out. The posting code itself is not passed on.
  result->SetAllStatus(14);
  if (posted == 0) {
    if (v < 5) {
      result->SetAllStatus(IsResultError(reply));
    } else if (!reply.isEmpty()) {
      C_KWFLU answer;
      QString key0, key1;
      QStringList values0, values1;
      // Entry 0 names the items and entry 1 holds their codes at the same index. Equal sizes are
      // required before the loop, since it indexes the second list by the first.
      bool readable = answer.SetFLUString(reply) == 0 && answer.GetCount() >= 2;
      if (readable) {
        answer.GetEntry(0, key0, values0);
        answer.GetEntry(1, key1, values1);
        readable = values0.size() == values1.size();
      }
      if (!readable) {
        KWLogError(QStringLiteral("C_KWVault::Req_DELETE() > FLU return error"));
      } else {
        for (qsizetype i = 0; i < values0.size(); ++i) {
          // An empty code counts as 0, success; "5" becomes 21.
          const int code = ServiceCode(values1[i].isEmpty() ? 0 : static_cast<int>(StringToInt64(values1[i])));
          if (pathRequest) {
            for (int e = 0; e < result->GetCount(); ++e)
              if (const I_KWDataInfo* entry = result->GetItem(e); entry && FullPathOf(entry) == values0[i])
                result->SetStatus(e, code);
          } else {
            MatchRemoteId(result, values0[i], code, true);
          }
        }
      }
    }
  }
  return result->GetResult();
}

int C_KWVault::Req_DELETEVFILE(uint64_t requestId, const QList<I_KWDataInfo*>& items, I_KWVaultResult* result) {
  if (!result) {
    KWLogError(QStringLiteral("C_KWVault::Req_DELETEVFILE() : par_result == NULL"));
    return 1;
  }
  result->AddItems(items);
  VaultTrace(QStringLiteral(" C_KWVault::Req_DELETEVFILE() > ") + QString::number(items.size()));
  QString ids;
  bool anyId = false;
  for (const I_KWDataInfo* record : items) {
    if (!record) {
      KWLogError(QStringLiteral("C_KWVault::Req_DELETEVFILE() > invalid data info"));
      continue;
    }
    std::unique_ptr<C_KWDataRemoteFileInfo> copy = AsRemoteFile(record);
    if (!copy) {
      KWLogError(QStringLiteral("C_KWVault::Req_DELETEVFILE() > data cannot be converte to RemoteFile"));
      continue;
    }
    ids += Value(copy->GetDid());
    // An empty id still adds "0||" to the text, so testing ids for emptiness would not show that
    // no item is named; this flag does.
    anyId = anyId || !copy->GetDid().isEmpty();
  }
  if (!anyId) {
    result->SetAllStatus(21);
    return result->GetResult();
  }
  const int v = std::max(2, GetCommandVersion(QStringLiteral("default")));
  const QString text = Tag(v) + QStringLiteral("command=RMVFILE#ids=") + ids + QStringLiteral("#;");
  VaultTrace(QStringLiteral(" C_KWVault::Req_DELETEVFILE() > ") + text);
  QString reply;
  const int posted = PostText(requestId, text, reply);
  result->SetAllStatus(14);
  if (posted == 0 && v >= 5 && !reply.isEmpty()) {
    const QStringList pieces = reply.split(QLatin1Char('#'));
    if (pieces.size() > 2) {
      // The runs are what follows the first '='; without one, indexOf gives -1 and the whole piece
      // is read. Pieces ending in "=3|abc|" and "=1|5|" give item "abc" the status 21.
      QString idRuns = pieces[1].mid(pieces[1].indexOf(QLatin1Char('=')) + 1);
      QString codeRuns = pieces[2].mid(pieces[2].indexOf(QLatin1Char('=')) + 1);
      // Ids and codes are taken in step, one of each per round. The shorter run ends the loop, and
      // a bad length stops it because the place of the next run is then unknown; items not reached
      // keep 14.
      for (;;) {
        QString id, code;
        const Run a = NextRun(idRuns, id);
        if (a == Run::End) break;
        const Run b = a == Run::Bad ? Run::Bad : NextRun(codeRuns, code);
        if (b == Run::End) break;
        if (a == Run::Bad || b == Run::Bad) {
          KWLogError(QStringLiteral("C_KWVault::Req_DELETEVFILE() > size of field 0 ! incorrect"));
          break;
        }
        MatchRemoteId(result, id, ServiceCode(static_cast<int>(StringToInt64(code))), false);
      }
    }
  } else if (posted == 0 && v < 5) {
    result->SetAllStatus(IsResultError(reply));
  }
  return result->GetResult();
}

int C_KWVault::Req_RESTORE_TRASH(uint64_t requestId, const QList<I_KWDataInfo*>& items, I_KWVaultResult* result) {
  if (items.isEmpty()) {
    KWLogError(QStringLiteral("C_KWVault::Req_RESTORE_TRASH() : par_infos empty"));
    return 21;
  }
  if (!result) {
    KWLogError(QStringLiteral("C_KWVault::Req_RESTORE_TRASH() : par_result == NULL"));
    return 21;
  }
  result->AddItems(items);
  QString ids, types;
  for (const I_KWDataInfo* record : items) {
    if (!record) {
      KWLogError(QStringLiteral("C_KWVault::Req_RESTORE_TRASH() > invalid data info"));
      continue;
    }
    std::unique_ptr<C_KWDataRemoteFileInfo> copy = AsRemoteFile(record);
    if (!copy) {
      KWLogError(QStringLiteral("C_KWVault::Req_RESTORE_TRASH() > data cannot be converte to RemoteFile"));
      continue;
    }
    // Both runs grow together, one type for each id, so their positions match.
    ids += Value(copy->GetDid());
    types += Value(QStringLiteral("F"));
  }
  const int v = std::max(2, GetCommandVersion(QStringLiteral("default")));
  const QString text = Tag(v) + QStringLiteral("command=RESTORE_TRASH#ids=") + ids + QStringLiteral("#types=") +
                       types + QStringLiteral("#;");
  VaultTrace(QStringLiteral(" C_KWVault::Req_RESTORE_TRASH() > ") + text);
  QString reply;
  const int posted = PostText(requestId, text, reply);
  // Unlike the deletions, the reply is not read: each item gets the posting code, which is also
  // the return value.
  result->SetAllStatus(posted);
  return posted;
}

// ---------------------------------------------------------------- trash and links

namespace {
// Version 4 is the floor for these keyed documents; a higher default version is kept.
C_KWFLU KeyedDocument(const QString& command) {
  C_KWFLU document;
  document.SetVersion(std::max(C_KWFLU::GetDefaultVersion(), 4));
  document.SetCommand(command);
  return document;
}
// The key is written if at least one value is non-empty, and then with the whole list, blanks
// included, so that parallel lists such as ids and types keep their positions. A list of blanks
// leaves the key out altogether.
void AddKey(C_KWFLU& document, const QString& key, const QStringList& values) {
  for (const QString& value : values)
    if (!value.isEmpty()) {
      document.AddValues(key, values);
      return;
    }
}
}  // namespace

int C_KWVault::Req_EMPTY_TRASH(uint64_t requestId) {
  C_KWFLU document = KeyedDocument(QStringLiteral("EMPTY_TRASH"));
  const QString text = document.GetFLUString();
  KWLog(4, 1, 1, QStringLiteral("C_KWVault::Req_EMPTY_TRASH() > ") + text);
  QString reply;
  return PostText(requestId, text, reply);
}

int C_KWVault::Req_LINK_CREATE(uint64_t requestId, const QStringList& ids, const QStringList& types, QString* first,
                               QString* second, const QString& comment, bool readWrite) {
  C_KWFLU document = KeyedDocument(QStringLiteral("LINK_CREATE"));
  QStringList options;
  // One option per type, in the same order: "F" gets "R" even when readWrite is set, the others
  // get "RW" only with it. Types "F" and "D" with readWrite give "R" and "RW".
  for (const QString& type : types)
    options << (type == QLatin1String("F") || !readWrite ? QStringLiteral("R") : QStringLiteral("RW"));
  AddKey(document, QStringLiteral("ids"), ids);
  AddKey(document, QStringLiteral("types"), types);
  AddKey(document, QStringLiteral("options"), options);
  AddKey(document, QStringLiteral("comment"), {comment});
  const QString text = document.GetFLUString();
  VaultTrace(QStringLiteral(" C_KWVault::Req_LINK_CREATE() > ") + text);
  QString reply;
  const int result = PostText(requestId, text, reply);
  if (result == 0) {
    const QStringList fields = SplitList(reply, '|');
    // The two outputs are fields 1 and 4, counted from zero, so at least five are needed. A
    // shorter reply leaves both untouched while the result is still 0; callers should set them
    // beforehand. Either pointer may be null.
    if (fields.size() > 4) {
      if (first) *first = fields[1];
      if (second) *second = fields[4];
    }
  }
  return result;
}

int C_KWVault::Req_LINK_UPDATE(uint64_t requestId, const QString& hashcode, const QString& text, bool readWrite) {
  C_KWFLU document = KeyedDocument(QStringLiteral("LINK_UPDATE"));
  AddKey(document, QStringLiteral("hashcode"), {hashcode});
  // The option follows readWrite alone, as no item type is known here. It is never blank, so this
  // key is in every update, while an empty hashcode or text is left out by AddKey.
  AddKey(document, QStringLiteral("option"), {readWrite ? QStringLiteral("RW") : QStringLiteral("R")});
  AddKey(document, QStringLiteral("text"), {text});
  const QString flu = document.GetFLUString();
  VaultTrace(QStringLiteral(" C_KWVault::Req_LINK_UPDATE() > ") + flu);
  QString reply;
  return PostText(requestId, flu, reply);
}
