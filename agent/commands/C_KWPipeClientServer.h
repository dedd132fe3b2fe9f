#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include "platform/Pipe.h"

// Whole messages between processes of one machine over named pipes. The object
// owns one inbound pipe, listens on it on its own thread and hands every message
// to HandleMessage; it writes one-shot messages into other processes' pipes.
// Every message it writes starts with a 64-byte header: the sender's own pipe
// name, the number of the request it answers (-1 for a request) and its own
// sequence number.
class C_KWPipeClientServer : public QThread {
  Q_OBJECT

 public:
  // Thread states.
  enum {
    PCS_CREATED = 1,
    PCS_PIPE_OK = 2,
    PCS_LISTENING = 3,
    PCS_FINISHED = 4,
    PCS_FAILED = 5,
  };
  static constexpr int kHeaderSize = 64;
  static constexpr int kNameFieldSize = 56;
  // A message, header included, is read with one read of this size.
  static constexpr int kMaxMessageSize = 65536;

  C_KWPipeClientServer();
  ~C_KWPipeClientServer() override;

  // Sets the own pipe name ("\\.\pipe\" + name); only once, before the thread starts.
  bool SetPipeName(const QString& name);

  // Writes one request; the sequence number used, or a negative write result.
  int Request(const QString& target, const QByteArray& payload);
  // Writes an answer to a received request; the sequence number used, or a negative result.
  int Reply(const QByteArray& payload, const QByteArray& request);
  // Writes a request and waits for its answer (timeout in ms, -1 for none): the
  // sequence number used, -10 when not listening, -9 without an answer, or a
  // negative write result.
  int RequestBlocking(const QString& target, const QByteArray& payload, QByteArray& answer,
                      int timeout);
  // Ends the listening loop and releases waiters; unless quiet, wakes the
  // listening thread out of its wait for a writer or a writer's bytes.
  void Stop(bool quiet);

  // Writes the bytes as they are as one message: 0, or -3 access denied, -4 no
  // such pipe, -5 busy, -6 write failed, -7 short write, -63 other open failure.
  static int Request_Internal(const QString& target, const QByteArray& bytes);

  static QString GetSenderName(const QByteArray& message);
  static int32_t GetAnswerTo(const QByteArray& message);
  static int32_t GetSequenceNumber(const QByteArray& message);
  static QByteArray GetPayload(const QByteArray& message);

  int GetState() const { return m_state.load(); }
  int GetError() const { return m_error.load(); }
  bool IsListening() const { return m_listening.load(); }
  QString GetPipeName() const { return m_pipeName; }

  // On the listening thread, during HandleMessage: watch the process that wrote
  // the message, so that its end is noticed without any traffic (PeerGone).
  bool WatchCurrentWriter() { return m_pipe.WatchWriterProcess(); }

 signals:
  void Received(QByteArray message);

 protected:
  void run() override;
  virtual void HandleMessage(const QByteArray& message);
  // On the listening thread: the watched writer's process has ended.
  virtual void PeerGone() {}

  QByteArray BuildHeader(uint32_t sequence, int32_t answerTo) const;

 private:
  // The header and the payload in one buffer, numbered with the next sequence
  // number, which goes to `sequence`.
  QByteArray NumberedMessage(int32_t answerTo, const QByteArray& payload, uint32_t* sequence);
  void Dispatch(const QByteArray& message);
  bool WaitForAnswer(uint32_t sequence, int timeout);

  std::atomic<int> m_state{PCS_CREATED};
  std::atomic<int> m_error{0};
  std::atomic<bool> m_listening{false};
  std::atomic<bool> m_stop{false};
  uint32_t m_counter = 1;
  QString m_pipeName;
  // The header's name field, made once with the name.
  QByteArray m_nameField;
  std::set<uint32_t> m_pending;
  std::map<uint32_t, QByteArray> m_answers;
  plat::PipeServer m_pipe;  // used on the listening thread only, but Interrupt
  QMutex m_mutex;
  QWaitCondition m_condition;
};
