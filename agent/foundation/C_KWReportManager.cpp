/*
 * Turns log texts into stamped lines and hands them to the report targets that take their level
 * and category. A line goes straight to the targets or, once StartFlushing has run with a positive
 * period, into buffers that the flushing thread empties after each sleep. Targets are sorted into
 * lists by level when they are added. Those lists are read without a lock, so targets must be in
 * place before other threads log.
 */
#include "agent/foundation/C_KWReportManager.h"

#include <QDateTime>
#include <QMutexLocker>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/I_KWReporter.h"
#include "platform/CrashGuard.h"

namespace {
// The formatted time changes once a second; lines of the same second share it.
QString NowStamp() {
  // Each thread has its own second and text, so the cache needs no lock.
  thread_local qint64 lastSecond = -1;
  thread_local QString text;
  qint64 now = QDateTime::currentSecsSinceEpoch();
  if (now != lastSecond) {
    lastSecond = now;
    text = QDateTime::fromSecsSinceEpoch(now).toString("yyyy-MM-dd hh:mm:ss");
  }
  return text;
}

// Texts come from outside (arguments, names, settings, replies): a line break
// or other control character among them would let the text forge whole log
// lines or hide the rest of its own line, so each is written as an escape.
QString EscapeControls(const QString& text);
}  // namespace

QString EscapeLogControls(const QString& text) { return EscapeControls(text); }

namespace {
QString EscapeControls(const QString& text) {
  auto isControl = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; };
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u'\t' || !isControl(text[i].unicode()))) ++i;
  if (i == text.size()) return text;
  QString out = text.left(i);
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c == u'\t' || !isControl(c)) out += text[i];
    else if (c == u'\r') out += QLatin1String("\\r");
    else if (c == u'\n') out += QLatin1String("\\n");
    else if (c < 0x100) out += QStringLiteral("\\x%1").arg(static_cast<int>(c), 2, 16, QLatin1Char('0'));
    else out += QStringLiteral("\\u%1").arg(static_cast<int>(c), 4, 16, QLatin1Char('0'));
  }
  return out;
}
}  // namespace

C_KWFlushingThread::C_KWFlushingThread(C_KWReportManager* manager, int32_t periodMs)
    : m_period(periodMs), m_manager(manager) {}

void C_KWFlushingThread::Append(const QString& line, int32_t level) {
  // Levels 1 to 5 map to buffers 0, 2, 1, 3 and 4. As run empties the buffers in index order,
  // level 3 lines go out ahead of level 2 lines from the same period.
  static const int slot[6] = {-1, 0, 2, 1, 3, 4};
  if (level < 1 || level > 5) return;
  QMutexLocker lock(&m_mutex);
  m_buffers[slot[level]] += line;
}

void C_KWFlushingThread::run() {
  // A fault here (a stack overflow most of all) is reported on a stack of its own.
  plat::CrashGuard::ThreadStack crashStack;
  while (!m_stop) {
    QThread::msleep(static_cast<unsigned long>(m_period));
    // The lock is held while the targets write, so Append waits for them. A target that logged
    // from its own WriteLine would block on this mutex for good.
    QMutexLocker lock(&m_mutex);
    for (QString& buffer : m_buffers) {
      if (buffer.isEmpty()) continue;
      m_manager->WriteToTargets(buffer, 2, 1);
      buffer.clear();
    }
  }
}

C_KWReportManager::~C_KWReportManager() {
  if (m_flushingThread) {
    m_flushingThread->RequestStop();
    // The thread uses this manager and its lists, so it must have ended before they go. The wait
    // can last a whole flushing period, because the stop flag is tested only between sleeps.
    m_flushingThread->wait();
    delete m_flushingThread;
  }
}

void C_KWReportManager::Log(const QString& text, int32_t level, uint32_t category, uint32_t tag) {
  // This category is written at once, with no prefix, escaping, length limit or buffering.
  if (category == 0x2000000) {
    WriteToTargets(text + "\n", level, 0x2000000);
    return;
  }
  // The cut comes before the escaping, so an escaped line can grow past kLineLimit. Category 2048
  // is not cut.
  WriteLogLine(EscapeControls((category == 2048) ? text : text.left(kLineLimit)), level, category, tag);
}

// Skips the escaping, so line breaks in the text reach the log; text from outside must be passed
// through EscapeLogControls first.
void C_KWReportManager::LogOwnText(const QString& text, int32_t level, uint32_t category, uint32_t tag) {
  WriteLogLine((category == 2048) ? text : text.left(kLineLimit), level, category, tag);
}

void C_KWReportManager::WriteLogLine(const QString& body, int32_t level, uint32_t category, uint32_t tag) {
  // Tag 7, category 2 and body "ready" give "7#>2#>", the time, then "#>ready" and a line end.
  QString line = QString::number(tag) + "#>" + QString::number(category) + "#>" + NowStamp() +
                 "#>" + body + "\r\n";
  if (m_flushingPeriod > 0 && m_flushingThread)
    m_flushingThread->Append(line, level);
  else
    WriteToTargets(line, level, category);
}

void C_KWReportManager::AddTarget(I_KWReporter* target) {
  if (!target) return;
  // A target that takes level 3 is turned away while the manager's level is below 3, so that level
  // has to be set first.
  if (target->AcceptsLevel(3) && m_level < 3) return;
  target->SetTag(m_versionTag);
  m_all.append(target);
  // Each level is asked separately because a target can have gaps: a quiet C_KWReportFile of level
  // 5 joins lists 2, 4 and 5 only.
  if (target->AcceptsLevel(1)) m_level1.append(target);
  if (target->AcceptsLevel(3)) m_level3.append(target);
  if (target->AcceptsLevel(2)) m_level2.append(target);
  if (target->AcceptsLevel(4)) m_level4.append(target);
  if (target->AcceptsLevel(5)) m_level5.append(target);
}

void C_KWReportManager::StartFlushing(int32_t periodMs) {
  m_flushingPeriod = periodMs;
  m_flushingThread = new C_KWFlushingThread(this, periodMs);
  m_flushingThread->start(QThread::InheritPriority);
}

QList<I_KWReporter*>* C_KWReportManager::ListOfLevel(int32_t level) {
  switch (level) {
    case 1:
      return &m_level1;
    case 2:
      return &m_level2;
    case 3:
      return &m_level3;
    case 4:
      return &m_level4;
    case 5:
      return &m_level5;
    default:
      return nullptr;
  }
}

void C_KWReportManager::WriteToTargets(const QString& line, int32_t level, uint32_t category) {
  QList<I_KWReporter*>* list = ListOfLevel(level);
  if (!list) return;
  bool lowLevel = level <= 2;
  for (I_KWReporter* target : *list) {
    // Repeats AddTarget's test at write time, for a manager level lowered after the target was
    // added.
    if (lowLevel && m_level <= 2 && target->AcceptsLevel(3)) continue;
    if (target->AcceptsCategory(category)) target->WriteLine(line);
  }
}

// Accepts a digit or its word in either case, so "1" and "ERR" both give 1. An empty or unknown
// text, such as "6" or " 2", gives 4.
int32_t LogLevelFromOption(const QString& value) {
  if (value.isEmpty()) return 4;
  static const char* const words[6][2] = {{"0", "disable"}, {"1", "err"},       {"2", "primary"},
                                          {"3", "errfull"}, {"4", "secondary"}, {"5", "full"}};
  for (int level = 0; level < 6; ++level) {
    if (value == QLatin1String(words[level][0]) ||
        value.compare(QLatin1String(words[level][1]), Qt::CaseInsensitive) == 0)
      return level;
  }
  return 4;
}

bool KWLogWanted(int32_t level) {
  I_KWAppCenter* centre = GetAppCenter();
  if (!centre) return false;
  C_KWReportManager* manager = centre->GetReportManager();
  return manager && manager->GetLevel() >= level;
}
