/*
 * Describes a mail message as a record: it adds mailer, subject, sender and a few more fields, and
 * derives an id from a checksum over them. The id is made on the first GetID and then kept, so the
 * fields it depends on should be filled before that. The mail fields travel either in the child
 * text of a serialized record or in the shorter metadata text. SetSource runs the base copy, which
 * calls RestoreFromMetaData, and falls back to copying field by field from another mail.
 */
#include "agent/records/C_KWDataMailInfo.h"

#include <QDateTime>
#include <QStringList>

#include "agent/foundation/KWCrc32.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/KWItemName.h"
#include "agent/records/KWRecordDate.h"

namespace {

constexpr int32_t kMailIcon = 4;

// Codes outside this list don't survive a legacy import: 2, 3 or 19, for instance, become -5.
bool IsKeptLegacyMailer(int32_t code) {
  for (int32_t kept : {-2, 1, 4, 5, 6, 7, 8, 9}) {
    if (code == kept) return true;
  }
  return false;
}

}  // namespace

C_KWDataMailInfo::C_KWDataMailInfo() = default;

C_KWDataMailInfo::C_KWDataMailInfo(const C_KWDataMailInfo& other)
    : C_KWDataInfo(other),
      m_mailer(other.m_mailer),
      m_subject(other.m_subject),
      m_sender(other.m_sender),
      m_att(other.m_att),
      m_fid(other.m_fid),
      m_mid(other.m_mid) {}

C_KWDataMailInfo::~C_KWDataMailInfo() = default;

I_KWDataInfo* C_KWDataMailInfo::Clone() const { return new C_KWDataMailInfo(*this); }

// The order and format of the joined parts decide the id, so changing either gives existing
// messages new ids. Mailer 7 puts the path in front without its first slash, "/Inbox/" becoming
// "Inbox/".
QString C_KWDataMailInfo::ComputeID() const {
  QString text;
  if (m_mailer == 7) {
    text = GetPath();
    if (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
  }
  text += m_subject + m_sender;
  if (m_mailer == 8 || m_mailer == 19) {
    QDateTime when;
    // For these two mailers the date is brought to one fixed format; a date that can't be read
    // adds nothing to the text, while other mailers use the stored date as it stands.
    if (ReadRecordDate(GetDate(), when)) text += RecordDateText(when, "dd-MM-yyyy hh:mm:ss");
  } else {
    text += GetDate();
  }
  text += NumberToString(GetSize());
  return CrcOfString(text).remove(QLatin1Char('$'));
}

// An empty stored id means "not made yet". Later changes to subject, sender, date or size don't
// alter a cached id; GenerateID does that.
QString C_KWDataMailInfo::GetID() const {
  if (StoredID().isEmpty()) CacheID(ComputeID());
  return StoredID();
}

void C_KWDataMailInfo::GenerateID() { SetID(ComputeID()); }

// Gives a new record that the caller must delete, or null when attribute bit 0x20 is not set. The
// path is the one ImportLegacyList kept apart from the mail's own.
C_KWDataFolderInfo* C_KWDataMailInfo::GetFolderRecord() const {
  if (!HasFlag(0x20)) return nullptr;
  auto* folder = new C_KWDataFolderInfo(m_folderPath, GetVaultID(), GetApp());
  folder->SetAttributes(GetAttributes());
  return folder;
}

QString C_KWDataMailInfo::GetChildFLU() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("mailer"), SignedNumberText(m_mailer));
  flu.AddValue(QStringLiteral("subject"), m_subject);
  flu.AddValue(QStringLiteral("sender"), m_sender);
  flu.AddValue(QStringLiteral("att"), BoolToString(m_att));
  flu.AddValue(QStringLiteral("fid"), m_fid);
  flu.AddValue(QStringLiteral("mid"), m_mid);
  return flu.GetFLUString();
}

bool C_KWDataMailInfo::ImportChild(const QString& text, int32_t form) {
  if (form == 0) return ImportLegacyList(text);
  if (form != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(text);
  m_mailer = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("mailer"))));
  m_subject = flu.GetValue(QStringLiteral("subject"));
  m_sender = flu.GetValue(QStringLiteral("sender"));
  m_att = StringToBool(flu.GetValue(QStringLiteral("att")));
  m_fid = flu.GetValue(QStringLiteral("fid"));
  m_mid = flu.GetValue(QStringLiteral("mid"));
  return true;
}

// Needs 21 fields although the highest one read is f[19]; a shorter list changes nothing.
bool C_KWDataMailInfo::ImportLegacyList(const QString& text) {
  const QStringList f = SplitList(text, '|');
  if (f.size() < 21) return false;
  // Cutting to 16 bits restores negative codes written as unsigned: 65534 becomes -2, which is a
  // kept code.
  const int32_t mailer = static_cast<int16_t>(StringToInt64(f[0]));
  m_mailer = IsKeptLegacyMailer(mailer) ? mailer : -5;
  SetPath(f[1]);
  m_subject = f[2];
  m_sender = f[3];
  SetSize(static_cast<uint64_t>(StringToInt64(f[4])));
  // Everything but exactly "0" counts as true, an empty field included.
  m_att = f[6] != QLatin1String("0");
  m_fid = f[9];
  m_mid = f[10];
  SetAttributes(static_cast<uint64_t>(StringToInt64(f[13])));
  SetVaultID(static_cast<int32_t>(StringToInt64(f[14])));
  SetApp(f[15]);
  m_folderPath = f[17];
  SetDate(f[18]);
  SetMeta(f[19]);
  // False with bit 0x20 set doesn't mean a bad list: the fields are filled, and GetFolderRecord
  // can then supply the folder.
  return !HasFlag(0x20);
}

QString C_KWDataMailInfo::MakeMetaData() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("type"), QStringLiteral("1"));
  flu.AddValue(QStringLiteral("mailer"), SignedNumberText(m_mailer));
  flu.AddValue(QStringLiteral("subject"), m_subject);
  flu.AddValue(QStringLiteral("sender"), m_sender);
  flu.AddValue(QStringLiteral("att"), BoolToString(m_att));
  // The leading number is the version that RestoreFromMetaData branches on. Unlike the child text,
  // this one leaves out m_fid and m_mid.
  return QStringLiteral("2|") + flu.GetFLUString();
}

// Splits a stored name into subject and id: "Hello_#1A2B3C4D.eml" gives subject "Hello" and id
// "1A2B3C4D", while "Hello.eml" gives "Hello" for both. It reads StoredID and not GetID, which
// would compute an id when none is stored. Without the ".eml" ending nothing changes.
bool C_KWDataMailInfo::ApplyStoredName(bool takeSubjectAlways) {
  QString id = StoredID();
  if (!id.endsWith(QLatin1String(".eml"))) return false;
  id.chop(4);
  QString stem = id;
  // The tag is "_#" plus eight characters, ten in all; the size test keeps the start position from
  // going negative.
  if (id.size() >= 10 && id.mid(id.size() - 10, 2) == QLatin1String("_#")) {
    stem.chop(10);
    id = id.right(8);
  }
  if (takeSubjectAlways || m_subject.isEmpty()) m_subject = LastPathComponent(stem);
  SetID(id);
  return true;
}

bool C_KWDataMailInfo::RestoreFromMetaData(const QString& meta) {
  QString text = meta;
  TrimLineEnds(text);
  // A wrong type is only logged; the text is still parsed, and the version and field checks below
  // decide the result.
  if (C_KWDataUtils::GetMetadataType(text) != 1) {
    KWLogError(QStringLiteral("C_KWDataMailInfo::RestoreFromMetaData() metadata bad type ") + meta +
               QStringLiteral(" try with corrupted data"));
  }
  const qsizetype bar = text.indexOf(QLatin1Char('|'));
  // No bar, or a bar in first place, means there is no version number to read.
  if (bar < 1) return false;
  const int64_t version = StringToInt64(text.left(bar));
  if (version == 1) {
    const QStringList f = SplitList(text, '|');
    if (f.size() != 4) {
      KWLogError(QStringLiteral(
                     "C_KWDataMailInfo::RestoreFromMetaData() metadata version 1 not correct ") +
                 meta);
      return false;
    }
    m_sender = f[2];
    m_mailer = static_cast<int32_t>(StringToInt64(f[3]));
    // An older entry named after its subject gives the subject back; otherwise
    // the fields name the message.
    if (!(m_subject.isEmpty() && ApplyStoredName(true))) {
      GetDisplayInfo()->SetCaption(m_subject);
      GenerateID();
    }
    return true;
  }
  if (version == 2) {
    C_KWFLU flu;
    flu.SetFLUString(text);
    // Entries are matched by key in the order they come: unknown keys are skipped, a repeated
    // key's last value wins, and a missing key leaves its field unchanged.
    for (int i = 0; i < flu.GetCount(); ++i) {
      QString key;
      QStringList values;
      flu.GetEntry(i, key, values);
      if (values.isEmpty()) continue;
      if (key == QLatin1String("mailer")) {
        m_mailer = static_cast<int32_t>(StringToInt64(values.front()));
      } else if (key == QLatin1String("subject")) {
        m_subject = values.front();
      } else if (key == QLatin1String("sender")) {
        m_sender = values.front();
      } else if (key == QLatin1String("att")) {
        m_att = StringToBool(values.front());
      }
    }
    // Must follow the loop: the stored name fills the subject only if the metadata gave none, and
    // GenerateID needs the final fields. The caption comes last because the subject may have just
    // changed.
    if (!ApplyStoredName(false)) GenerateID();
    GetDisplayInfo()->SetCaption(m_subject);
    return true;
  }
  KWLogError(QStringLiteral("C_KWDataMailInfo::RestoreFromMetaData() unknow metadata version") +
             meta);
  return false;
}

bool C_KWDataMailInfo::SetSource(const I_KWDataInfo* source, int32_t vaultId) {
  if (C_KWDataInfo::SetSource(source, vaultId)) {
    GetDisplayInfo()->SetIcon(kMailIcon);
    return true;
  }
  // The base has already copied path, size and date by now even though the restore failed. A mail
  // source can still supply the rest directly, including its id and its own metadata in place of
  // the text the base made.
  if (!source || source->GetType() != 1) return false;
  const auto* mail = dynamic_cast<const C_KWDataMailInfo*>(source);
  if (!mail) return false;
  SetID(mail->GetID());
  m_mailer = mail->m_mailer;
  SetMeta(mail->GetMeta());
  m_subject = mail->m_subject;
  m_sender = mail->m_sender;
  m_att = mail->m_att;
  m_fid = mail->m_fid;
  m_mid = mail->m_mid;
  return true;
}
