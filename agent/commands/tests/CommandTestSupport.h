#pragma once
// Small real parts for the command tests: recording receivers, a connection
// stand-in whose state the test sets, and a way to wait until the dispatch
// thread has delivered everything sent so far.
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"

namespace cmdtest {

struct Delivery {
  std::string receiver;
  uint32_t id;
  uint64_t sender;
  std::thread::id thread;
};

// One journal shared by several receivers, so that the order across them shows.
class Journal {
 public:
  void Add(Delivery d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(d));
  }
  std::vector<Delivery> Entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  std::vector<std::string> Names(uint32_t id) {
    std::vector<std::string> names;
    for (const Delivery& d : Entries())
      if (d.id == id) names.push_back(d.receiver);
    return names;
  }

 private:
  std::mutex m_mutex;
  std::vector<Delivery> m_entries;
};

class RecordingReceiver : public I_KWCommandReceive {
 public:
  RecordingReceiver(Journal& journal, std::string name, bool passOn = true)
      : m_journal(journal), m_name(std::move(name)), m_passOn(passOn) {}
  bool Receive(const I_KWCommand* message) override {
    m_journal.Add(
        {m_name, message->GetCommandID(), message->GetSenderID(), std::this_thread::get_id()});
    if (onReceive) onReceive(message);
    return m_passOn;
  }
  std::function<void(const I_KWCommand*)> onReceive;

 private:
  Journal& m_journal;
  std::string m_name;
  bool m_passOn;
};

// Registers for a private id; Flush sends it and waits until it is delivered,
// which means every message sent before has been dispatched.
class Flusher : public I_KWCommandReceive {
 public:
  static constexpr uint32_t kId = 9999;
  explicit Flusher(C_KWCommandSwitch& sw) : m_switch(sw) {
    sw.AddReceiver(this, 100);
    sw.RegisterCommandID(kId, static_cast<I_KWCommandReceive*>(this));
  }
  ~Flusher() override { m_switch.RemoveReceiver(this); }
  bool Receive(const I_KWCommand*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_seen;
    m_cond.notify_all();
    return true;
  }
  bool Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    int target = ++m_asked;
    lock.unlock();
    C_KWCommand mark(kId);
    if (!m_switch.Send(&mark)) return false;
    lock.lock();
    return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen >= target; });
  }

 private:
  C_KWCommandSwitch& m_switch;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  int m_seen = 0;
  int m_asked = 0;
};

class FakeConnect : public I_KWConnect {
 public:
  explicit FakeConnect(int state = KW_CONNECT_READY) : m_state(state) {}
  bool Init(I_KWConnectConfig*) override { return true; }
  bool Shut() override { return true; }
  bool Connect() override { return true; }
  bool Disconnect() override { return true; }
  void SetReady() override { m_state = KW_CONNECT_READY; }
  bool Send(const uint8_t* bytes, uint32_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.emplace_back(std::make_unique<C_KWCommand>(bytes, length));
    return m_sendResult;
  }
  int GetState() override { return m_state; }

  void SetState(int state) { m_state = state; }
  void SetSendResult(bool ok) { m_sendResult = ok; }
  std::vector<uint32_t> SentIds() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> ids;
    for (auto& m : m_sent) ids.push_back(m->GetCommandID());
    return ids;
  }
  // The ULONG32 fields of every 10066 received, one list per message.
  std::vector<std::vector<uint32_t>> IdLists() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<uint32_t>> lists;
    for (auto& m : m_sent) {
      if (m->GetCommandID() != CMD_REGISTER_IDS) continue;
      std::vector<uint32_t> ids;
      uint32_t v = 0;
      for (uint32_t i = 0; m->GetULong32(i, v); ++i) ids.push_back(v);
      lists.push_back(ids);
    }
    return lists;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
  }

 private:
  std::atomic<int> m_state;
  std::atomic<bool> m_sendResult{true};
  std::mutex m_mutex;
  std::vector<std::unique_ptr<C_KWCommand>> m_sent;
};

// Collects error lines from any thread.
class ErrorLog {
 public:
  ErrorLog() {
    KWSetLogSink([this](int level, uint32_t, uint32_t, const QString& text) {
      if (level != 1) return;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(text);
    });
  }
  ~ErrorLog() { KWSetLogSink({}); }
  std::vector<QString> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<QString> m_lines;
};

// Every log line of the test, from any thread, for the texts callers look for.
class LogCapture {
 public:
  LogCapture() {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& text) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines << text;
    });
  }
  ~LogCapture() { KWSetLogSink({}); }
  bool Has(const QString& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.contains(text);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  std::mutex m_mutex;
  QStringList m_lines;
};

}  // namespace cmdtest
