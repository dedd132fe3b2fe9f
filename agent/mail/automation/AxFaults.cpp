/*
 * Holds one process-wide list of faults and one call hook, which the automation wrappers consult
 * before a call reaches its object. Faults enter singly or parsed from text, and TakeFault walks
 * them in the order added, using up the skip and times of those that match. A mutex guards the
 * list but not the hook, so set the hook before other threads make calls.
 */
#include "agent/mail/automation/AxFaults.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <cstdlib>

namespace ax {
namespace {

struct FaultTable {
  QMutex lock;
  QList<Fault> faults;
};

FaultTable& Table() {
  static FaultTable table;
  return table;
}

// Peels the entry from the right: "Folder:Items@Inbox=null" gives up the kind, then the name, and
// leaves "Folder:Items" to split at its last colon.
bool ParseEntry(const QString& entry, Fault& out) {
  QString text = entry.trimmed();
  const int eq = text.lastIndexOf(QLatin1Char('='));
  if (eq >= 0) {
    const QString kind = text.mid(eq + 1).trimmed().toLower();
    text = text.left(eq);
    if (kind == QLatin1String("fail")) out.kind = FaultKind::Fail;
    else if (kind == QLatin1String("null")) out.kind = FaultKind::Null;
    else if (kind == QLatin1String("nowrite")) out.kind = FaultKind::NoWrite;
    else return false;
  }
  const int at = text.indexOf(QLatin1Char('@'));
  if (at >= 0) {
    out.name = text.mid(at + 1);
    text = text.left(at);
  }
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  // Both the type and the member must be non-empty.
  if (colon <= 0 || colon == text.size() - 1) return false;
  out.type = text.left(colon);
  out.member = text.mid(colon + 1);
  return true;
}

CallHook& Hook() {
  static CallHook hook;
  return hook;
}

}  // namespace

void SetCallHook(CallHook hook) { Hook() = std::move(hook); }

void RunCallHook(const QString& type, const QString& member, const QString& name) {
  if (Hook()) Hook()(type, member, name);
}

void AddFault(const Fault& fault) {
  FaultTable& t = Table();
  QMutexLocker lock(&t.lock);
  t.faults.append(fault);
}

void ClearFaults() {
  FaultTable& t = Table();
  QMutexLocker lock(&t.lock);
  t.faults.clear();
}

// A malformed entry does not stop the rest: the well-formed ones before and after it are still
// added.
bool AddFaults(const QString& text) {
  bool ok = true;
  for (const QString& entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    Fault f;
    if (ParseEntry(entry, f)) AddFault(f);
    else ok = false;
  }
  return ok;
}

bool Watching() {
  if (Hook()) return true;
  FaultTable& t = Table();
  QMutexLocker lock(&t.lock);
  // Spent faults stay in the list, so this remains true until ClearFaults.
  return !t.faults.isEmpty();
}

std::optional<FaultKind> TakeFault(const QString& type, const QString& member, const QString& name) {
  FaultTable& t = Table();
  QMutexLocker lock(&t.lock);
  for (Fault& f : t.faults) {
    if (f.times == 0) continue;
    if (f.type.compare(type, Qt::CaseInsensitive) != 0) continue;
    if (f.member.compare(member, Qt::CaseInsensitive) != 0) continue;
    if (!f.name.isEmpty() && f.name != name) continue;
    // With skip 2 and times 1, two matching calls pass, the third is struck and later ones pass. A
    // skipped fault does not end the search, so a later entry can still strike the same call.
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    // Only positive counts go down, so -1 never reaches the 0 that marks a fault as spent.
    if (f.times > 0) --f.times;
    return f.kind;
  }
  return std::nullopt;
}

}  // namespace ax
