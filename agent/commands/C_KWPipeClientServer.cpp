#include "agent/commands/C_KWPipeClientServer.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <array>
#include <cstring>

#include "agent/foundation/KWLog.h"
#include "platform/Pipe.h"
#include "platform/CrashGuard.h"

namespace {

const QString kPrefix = QStringLiteral("\\\\.\\pipe\\");

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

int32_t ReadInt32At(const QByteArray& message, int offset) {
  if (message.size() < C_KWPipeClientServer::kHeaderSize) return -1;
  int32_t value;
  std::memcpy(&value, message.constData() + offset, sizeof(value));
  return value;
}

}  // namespace

C_KWPipeClientServer::C_KWPipeClientServer() = default;

C_KWPipeClientServer::~C_KWPipeClientServer() = default;

bool C_KWPipeClientServer::SetPipeName(const QString& name) {
  if (m_state.load() != PCS_CREATED) return false;
  // The name must leave room for its terminating zero in the header's name
  // field, or the two numbers after it would be read out of place.
  if ((kPrefix + name).toUtf8().size() >= kNameFieldSize) {
    KWLogError(QStringLiteral("C_KWPipeClientServer::SetPipeName() name too long : ") + name);
    return false;
  }
  m_pipeName = kPrefix + name;
  m_nameField = m_pipeName.toUtf8();
  m_nameField.append(kNameFieldSize - m_nameField.size(), '\0');
  m_state = PCS_PIPE_OK;
  return true;
}

void C_KWPipeClientServer::run() {
  // A fault here (a stack overflow most of all) is reported on a stack of its own.
  plat::CrashGuard::ThreadStack crashStack;
  if (m_state.load() != PCS_PIPE_OK) {
    KWLogError(QStringLiteral("C_KWPipeClientServer::run()  m_state != PCS_PIPE_OK : ") +
               QString::number(m_state.load()));
    m_state = PCS_FAILED;
    m_error = -1;
    return;
  }

  // Only processes of our own user reach the pipe: the runtime folder is private
  // and the pipe layer checks each writer's credentials.
  plat::PipeServer& pipe = m_pipe;
  if (pipe.Create(m_pipeName.toStdString()) != plat::kErrorSuccess) {
    m_state = PCS_FAILED;
    m_error = -2;
    KWLogError(QStringLiteral("C_KWPipeClientServer::run()  pipe ") + m_pipeName +
               QStringLiteral(" INVALID_HANDLE_VALUE"));
    return;
  }
  m_state = PCS_LISTENING;
  LogInfo(QStringLiteral("C_KWPipeClientServer:run() start listening on pipe: ") + m_pipeName);
  m_listening = true;

  std::array<char, kMaxMessageSize> buffer;
  while (!m_stop.load()) {
    int error = pipe.WaitForWriter();
    if (error == plat::kErrorOperationAborted && m_stop.load()) break;  // Stop woke us
    if (error == plat::kErrorPipeNotConnected) {
      PeerGone();
      continue;
    }
    if (error != plat::kErrorSuccess) {
      LogInfo(QStringLiteral("C_KWPipeClientServer::run() Connect failed : ") +
              QString::number(error));
      m_state = PCS_FAILED;
      m_error = -2;
      m_stop = true;
      break;
    }
    if (!m_stop.load()) {
      size_t got = 0;
      error = pipe.Read(buffer.data(), buffer.size(), &got);
      if (error == plat::kErrorOperationAborted) {
        // Stopped in the middle of a message: it is dropped with its writer.
      } else if (error != plat::kErrorSuccess) {
        KWLogError(QStringLiteral("C_KWPipeClientServer:run() ReadFile on pipe fail with error code ") +
                   QString::number(error));
      } else if (got == 0) {
        KWLogError(QStringLiteral("C_KWPipeClientServer:run() Read Nothing;"));
      } else {
        Dispatch(QByteArray(buffer.data(), static_cast<qsizetype>(got)));
      }
    }
    pipe.DisconnectWriter();
  }
  pipe.Close();
  if (m_error.load() == 0) m_state = PCS_FINISHED;
  LogInfo(QStringLiteral("C_KWPipeClientServer::run() finished."));
}

void C_KWPipeClientServer::Dispatch(const QByteArray& message) {
  int32_t answerTo = GetAnswerTo(message);
  if (answerTo == -1) {
    HandleMessage(message);
    return;
  }
  {
    QMutexLocker lock(&m_mutex);
    auto pending = m_pending.find(static_cast<uint32_t>(answerTo));
    if (pending != m_pending.end()) {
      m_answers[*pending] = message;
      m_pending.erase(pending);
      m_condition.wakeAll();
      return;
    }
  }
  // Nobody waits for it (any more): handled like a request.
  HandleMessage(message);
}

void C_KWPipeClientServer::HandleMessage(const QByteArray& message) { emit Received(message); }

int C_KWPipeClientServer::Request_Internal(const QString& target, const QByteArray& bytes) {
  // One read takes a whole message on the other side: a larger one would arrive
  // cut, so it is refused here instead of being reported as written.
  if (bytes.size() > kMaxMessageSize) {
    KWLogError(QStringLiteral("C_KWPipeClientServer::Request_Internal() on pipe ") + target +
               QStringLiteral(" message too large : ") + QString::number(bytes.size()));
    return -6;
  }
  // A link writes to one peer again and again: the name of the last target of
  // this thread is kept in its full form, ready for the pipe layer.
  thread_local QString lastTarget;
  thread_local std::string lastName;
  if (lastName.empty() || target != lastTarget) {
    lastName = (target.startsWith(kPrefix) ? target : kPrefix + target).toStdString();
    lastTarget = target;
  }
  const std::string& name = lastName;
  plat::PipeWriter writer;
  int error = writer.Open(name, 500);
  if (error != plat::kErrorSuccess) {
    KWLogError(QStringLiteral("C_KWPipeClientServer::Request_Internal() on pipe ") + target +
               QStringLiteral("INVALID_HANDLE_VALUE - GetLastError : ") + QString::number(error));
    if (error == plat::kErrorAccessDenied) return -3;
    if (error == plat::kErrorFileNotFound) return -4;
    if (error != plat::kErrorPipeBusy) return -63;
    LogInfo(QStringLiteral("C_KWPipeClientServer::Request_Internal() Pipe Busy -> WaitNamedPipe"));
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      opened = writer.Open(name, 500) == plat::kErrorSuccess;
    }
    if (!opened) return -5;
  }
  size_t written = 0;
  error = writer.Write(bytes.constData(), static_cast<size_t>(bytes.size()), &written);
  if (error != plat::kErrorSuccess && written == 0) return -6;
  if (written < static_cast<size_t>(bytes.size())) return -7;
  return 0;
}

QByteArray C_KWPipeClientServer::BuildHeader(uint32_t sequence, int32_t answerTo) const {
  QByteArray header = m_nameField.isEmpty() ? QByteArray(kNameFieldSize, '\0') : m_nameField;
  header.append(reinterpret_cast<const char*>(&answerTo), sizeof(answerTo));
  header.append(reinterpret_cast<const char*>(&sequence), sizeof(sequence));
  return header;
}

QByteArray C_KWPipeClientServer::NumberedMessage(int32_t answerTo, const QByteArray& payload,
                                                 uint32_t* sequence) {
  QByteArray message(kHeaderSize + payload.size(), Qt::Uninitialized);
  char* out = message.data();
  if (m_nameField.isEmpty()) {
    std::memset(out, 0, kNameFieldSize);
  } else {
    std::memcpy(out, m_nameField.constData(), kNameFieldSize);
  }
  std::memcpy(out + kNameFieldSize, &answerTo, sizeof(answerTo));
  if (!payload.isEmpty()) std::memcpy(out + kHeaderSize, payload.constData(), payload.size());
  uint32_t n;
  {
    QMutexLocker lock(&m_mutex);
    n = m_counter++;
  }
  std::memcpy(out + kNameFieldSize + sizeof(answerTo), &n, sizeof(n));
  *sequence = n;
  return message;
}

int C_KWPipeClientServer::Request(const QString& target, const QByteArray& payload) {
  uint32_t n;
  const QByteArray message = NumberedMessage(-1, payload, &n);
  int r = Request_Internal(target, message);
  return r == 0 ? static_cast<int>(n) : r;
}

int C_KWPipeClientServer::Reply(const QByteArray& payload, const QByteArray& request) {
  int32_t answerTo = GetSequenceNumber(request);
  QString target = GetSenderName(request);
  // The target comes from the wire: it may only name a pipe, never a path.
  if (!target.startsWith(kPrefix) || plat::PipeSocketPath(target.toStdString()).empty()) {
    KWLogError(QStringLiteral("C_KWPipeClientServer::Reply() invalid sender pipe name : ") +
               target);
    return -63;
  }
  uint32_t n;
  const QByteArray message = NumberedMessage(answerTo, payload, &n);
  int r = Request_Internal(target, message);
  return r == 0 ? static_cast<int>(n) : r;
}

int C_KWPipeClientServer::RequestBlocking(const QString& target, const QByteArray& payload,
                                          QByteArray& answer, int timeout) {
  if (m_state.load() != PCS_LISTENING) return -10;
  QByteArray message;
  uint32_t n;
  {
    QMutexLocker lock(&m_mutex);
    n = m_counter++;
    message = BuildHeader(n, -1) + payload;
    m_pending.insert(n);
  }
  int r = Request_Internal(target, message);
  if (r == 0) {
    if (!WaitForAnswer(n, timeout)) return -9;
    QMutexLocker lock(&m_mutex);
    auto stored = m_answers.find(n);
    if (stored != m_answers.end()) {
      answer = stored->second;
      m_answers.erase(stored);
    }
    return static_cast<int>(n);
  }
  if (r == -3) {
    LogInfo(QStringLiteral("C_KWPipeClientServer::RequestBlocking() pipe access denied  pipeName:") +
            target);
  } else if (r == -4) {
    LogInfo(QStringLiteral("C_KWPipeClientServer::RequestBlocking() pipe not found  pipeName:") +
            target);
  }
  QMutexLocker lock(&m_mutex);
  m_pending.erase(n);
  return r;
}

bool C_KWPipeClientServer::WaitForAnswer(uint32_t sequence, int timeout) {
  QMutexLocker lock(&m_mutex);
  // A waiter that gives up takes its number out of the pending set before the
  // lock goes: an answer that comes after that is handled like a request, never
  // stored for nobody.
  auto giveUp = [&] {
    m_pending.erase(sequence);
    m_answers.erase(sequence);
    return false;
  };
  QElapsedTimer clock;
  if (timeout >= 0) clock.start();
  while (!m_stop.load()) {
    if (m_pending.count(sequence) == 0) return true;
    if (timeout < 0) {
      m_condition.wait(&m_mutex);
      continue;
    }
    qint64 left = timeout - clock.elapsed();
    if (left < 1) return giveUp();
    // A wait that times out looks once more: the answer may have come with it.
    if (!m_condition.wait(&m_mutex, static_cast<unsigned long>(left)) &&
        m_pending.count(sequence) != 0)
      return giveUp();
  }
  return giveUp();
}

void C_KWPipeClientServer::Stop(bool quiet) {
  {
    QMutexLocker lock(&m_mutex);
    m_stop = true;
    m_pending.clear();
    m_condition.wakeAll();
  }
  // The listening thread may wait for a writer or for the bytes of a writer
  // that stalls: the pipe itself ends either wait, so the stop never depends on
  // getting a message through a pipe that such a writer keeps busy.
  if (!quiet) m_pipe.Interrupt();
}

QString C_KWPipeClientServer::GetSenderName(const QByteArray& message) {
  // The name field is 56 bytes: a name that fills it is not read into the numbers.
  qsizetype limit = std::min<qsizetype>(message.size(), kNameFieldSize);
  qsizetype end = 0;
  while (end < limit && message.at(end) != '\0') ++end;
  return QString::fromUtf8(message.constData(), end);
}

int32_t C_KWPipeClientServer::GetAnswerTo(const QByteArray& message) {
  return ReadInt32At(message, kNameFieldSize);
}

int32_t C_KWPipeClientServer::GetSequenceNumber(const QByteArray& message) {
  return ReadInt32At(message, kNameFieldSize + 4);
}

QByteArray C_KWPipeClientServer::GetPayload(const QByteArray& message) {
  if (message.size() <= kHeaderSize) return {};
  return message.mid(kHeaderSize);
}
