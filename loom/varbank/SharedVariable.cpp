/*
 * Keeps one record of the store: who may write it, who refers to it, and the holder that answers
 * its reads and writes. CanWrite tells whether a peer may write; SetValue, IncreaseValue and
 * RemoveElement do not check this themselves and pass the change straight to the holder. These
 * three end in Publish, which copies a double into the cell that is read without the lock.
 * Overriding ownership is logged and, in a widget application, also shown in a box on the
 * application's thread unless the user has silenced it for the day.
 */
#include "loom/varbank/SharedVariable.h"

#include <QApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/StoredVariable.h"
#include "loom/varbank/ValueCell.h"
#include "platform/WholeFile.h"

namespace {

// The stamp is written and read back through these same three names, so changing one leaves a
// stamp already on disk unfound.
const char* const kOrganisation = "Norvane";
const char* const kGuardApplication = "VariableAccessGuard";
const char* const kStampKey = "IgnoreOwnershipWarningStamp";

// Keeps today as the day the reminder was silenced, in the settings file the
// check reads. The file is written whole: when it cannot be (a full disk), the
// stamp of before stays and the reminder shows again, which is only warned of.
void SilenceForToday() {
  // The settings object is made only to learn which file the check reads; nothing is written
  // through it.
  const QString path =
      QSettings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kGuardApplication)).fileName();
  // The file's one key, as the toolkit's settings write it; the date's words
  // and digits need no quoting.
  const QByteArray bytes = "[General]\n" + QByteArray(kStampKey) + "=" +
                           QDate::currentDate().toString(Qt::TextDate).toLatin1() + "\n";
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (plat::WriteWholeFile(QFile::encodeName(path).toStdString(),
                           std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))))
    return;
  qWarning().noquote() << "cannot keep the reminder silenced in " + path + ": " +
                              QString::fromLocal8Bit(std::strerror(errno));
}

// A widget belongs to the GUI thread, whatever thread owns the record.
void ShowOwnershipWarningBox(const QString& identifierText) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Variable ownership overridden"),
                              QStringLiteral("Variable: '") + identifierText +
                                  QStringLiteral(
                                      "' was overridden using the IgnoreOwnership flag.\n\nYou can ignore this "
                                      "message if you got it by modifying a value in Property Tree or Property "
                                      "Dialog.\n\nIf you are not doing that then it means that you are using "
                                      "IgnoreOwnership flag in your code. Please stop doing that.\n\n"),
                              QMessageBox::Ok);
  QPushButton* later = box->addButton(QStringLiteral("Do not remind again today"), QMessageBox::ActionRole);
  // show() returns at once, so the heap-allocated box has to delete itself when closed. The button
  // is the box's child, which keeps the captured pointer valid as long as the connection lives.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::buttonClicked, box, [later](QAbstractButton* clicked) {
    if (clicked != later) return;
    SilenceForToday();
  });
  box->setModal(true);
  box->show();
}

// Runs in the application's thread, from the identifier's text alone: the
// record may be gone by the time the queued call runs.
void ShowOwnershipWarning(const QString& identifierText) {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kGuardApplication));
  const QDate stamp = QDate::fromString(settings.value(QString::fromLatin1(kStampKey)).toString(), Qt::TextDate);
  // Only a stamp of today silences: yesterday's gives daysTo 1 and the box shows again, and text
  // that parses to no date counts as no stamp.
  if (stamp.isValid() && stamp.daysTo(QDate::currentDate()) == 0) return;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // no widgets: the logged warning stands alone
  ShowOwnershipWarningBox(identifierText);
}

}  // namespace

SharedVariable::SharedVariable(const VariableIdentifier& identifier, IVariableDataHandler* holder)
    : m_identifier(identifier), m_cell(ValueCell::Take()) {
  // The cell has to be taken before this call, which already publishes into it.
  ReplaceHolder(holder);
}

SharedVariable::~SharedVariable() { ValueCell::Give(m_cell); }

// Takes ownership of the holder; null leaves the record without one. m_stored points into the
// holder, so the two must change together, and the cell is rewritten at once so that it stops
// showing the old holder's number.
void SharedVariable::ReplaceHolder(IVariableDataHandler* holder) {
  m_holder.reset(holder);
  auto* stored = dynamic_cast<StoredVariable*>(holder);
  m_stored = stored ? &stored->Value() : nullptr;
  Publish();
}

void SharedVariable::Publish() {
  // Only a double counts as a number here: 2.5 is written as (true, 2.5), while an int 5, a text
  // or a holder that stores nothing itself gives (false, 0).
  const bool isNumber = m_stored && m_stored->typeId() == QMetaType::Double;
  m_cell->Write(isNumber, isNumber ? *static_cast<const double*>(m_stored->constData()) : 0);
}

void SharedVariable::EnsureHolder() {
  if (!m_holder) ReplaceHolder(new StoredVariable);
}

// Even an unowned record cannot be taken by a peer its holder refuses. Taking it twice succeeds
// with a warning but is not counted, so a single release gives it up.
bool SharedVariable::TakeWriteAccess(const IDataPeer* peer) {
  if (m_holder && !m_holder->AcceptsWriter(peer)) return false;
  if (m_owner && m_owner != peer) return false;
  if (m_owner == peer) {
    qWarning().noquote() << "SharedVariable::TakeWriteAccess TakeOwnership has been called for"
                         << m_identifier.ToString()
                         << ", while this dataPeer already was the owner!";
    return true;
  }
  m_owner = peer;
  return true;
}

// Releasing an unowned record also succeeds if the holder accepts the peer. The quiet flag affects
// the log alone, not the result.
bool SharedVariable::ReleaseWriteAccess(const IDataPeer* peer, bool quiet) {
  const bool holderAccepts = !m_holder || m_holder->AcceptsWriter(peer);
  if (holderAccepts && (!m_owner || m_owner == peer)) {
    m_owner = nullptr;
    return true;
  }
  if (!quiet) {
    if (m_owner) {
      qWarning().noquote()
          << "SharedVariable::ReleaseWriteAccess ReleaseOwnership has been called for"
          << m_identifier.ToString() << "which is owned by another data-peer!";
    } else {
      qWarning().noquote() << "SharedVariable::ReleaseWriteAccess"
                           << "ReleaseOwnership has been called for " << m_identifier.ToString()
                           << ", which has no owner!";
    }
  }
  return false;
}

void SharedVariable::ReferenceOne(const IDataPeer* peer) { ++m_references[peer]; }

bool SharedVariable::DereferenceOne(const IDataPeer* peer) {
  auto it = m_references.find(peer);
  if (it == m_references.end()) {
    qWarning().noquote()
        << "SharedVariable::DereferenceOne An explicit Dereference call was made to shared-variable"
        << m_identifier.ToString() << ", but the reference counter was already 0.";
    return false;
  }
  // The entry goes when its count reaches 0, because IsKeptAlive takes any entry as a live
  // reference. With two references the first call leaves 1 and the second erases the peer.
  if (--it.value() <= 0) m_references.erase(it);
  return true;
}

bool SharedVariable::RemoveReferences(const IDataPeer* peer) { return m_references.remove(peer) > 0; }

bool SharedVariable::CanWrite(const IDataPeer* peer, int flags) {
  if (flags & IgnoreOwnership) {
    qWarning().noquote() << "Warning!! IgnoreOwnership flag used to override value "
                         << m_identifier.ToString()
                         << ". Make sure you don't do this in production code!!!";
    // Queued to the application's thread with the text copied, not to this
    // record, which another thread may delete while the call runs.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      const QString text = m_identifier.ToString();
      QMetaObject::invokeMethod(app, [text] { ShowOwnershipWarning(text); }, Qt::QueuedConnection);
    }
  }
  // IgnoreOwnership overrides the owner but not the holder. If A owns the record, B is refused
  // without the flag and let through with it, unless the holder rejects B as a writer.
  if (m_holder && !m_holder->AcceptsWriter(peer)) return false;
  return !m_owner || m_owner == peer || (flags & IgnoreOwnership);
}

// The caller keeps its holder: the record takes a clone or whatever Merge returns. Null from Merge
// means refused, the current holder means nothing to replace, and any other pointer is a new
// holder that the record now owns.
bool SharedVariable::SetValueHandler(const IDataPeer* peer, const IVariableDataHandler* holder) {
  if (m_holder && !m_holder->AcceptsWriter(peer)) return false;
  if (m_owner && m_owner != peer) return false;
  if (!m_holder) {
    ReplaceHolder(holder->Clone());
    return true;
  }
  IVariableDataHandler* kept = m_holder->Merge(holder);
  if (!kept) return false;
  if (kept != m_holder.get()) ReplaceHolder(kept);
  return true;
}

bool SharedVariable::StopProviding(const IDataPeer* peer) {
  if (!m_holder) return true;
  // A stored value has no provider, so this refuses every peer and the value stays.
  if (!m_holder->IsProvider(peer)) return false;
  ReplaceHolder(nullptr);
  return true;
}

bool SharedVariable::IsKeptAlive() const {
  // A stored value alone does not keep the record: without an owner and references this is false.
  return m_owner || (m_holder && m_holder->KeepsAlive()) || !m_references.isEmpty();
}

QVariant SharedVariable::GetValue(const QVariant& parameters, const QVariant& defaultValue) const {
  return m_holder ? m_holder->GetValue(parameters, defaultValue) : defaultValue;
}

bool SharedVariable::SetValue(const IDataPeer* peer, const QVariant& parameters, const QVariant& value, int,
                              bool* changed, QVariant* newValue) {
  EnsureHolder();
  const bool ok = m_holder->SetValue(peer, parameters, value, changed, newValue);
  // The holder changes its value in place behind m_stored, so the cell has to be rewritten after
  // each write. After a refused write this merely repeats the unchanged value.
  Publish();
  return ok;
}

bool SharedVariable::IncreaseValue(const IDataPeer* peer, int, bool* changed, QVariant* newValue) {
  EnsureHolder();
  const bool ok = m_holder->IncreaseValue(peer, changed, newValue);
  Publish();
  return ok;
}

bool SharedVariable::RemoveElement(const IDataPeer* peer, const QVariant& parameters, int, bool* changed,
                                   QVariant* newValue) {
  EnsureHolder();
  const bool ok = m_holder->RemoveElement(peer, parameters, changed, newValue);
  Publish();
  return ok;
}

void SharedVariable::OnShowWarningMessage() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  const QString text = m_identifier.ToString();
  // On the application's own thread the check runs directly; from elsewhere it is queued with a
  // copy of the text, so the call does not touch this record.
  if (QThread::currentThread() == app->thread()) ShowOwnershipWarning(text);
  else QMetaObject::invokeMethod(app, [text] { ShowOwnershipWarning(text); }, Qt::QueuedConnection);
}
