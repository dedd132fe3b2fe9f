#pragma once
// What a client receives from the agent, in order: a copy of every message,
// taken off one at a time by the thread that waits for the answers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "agent/commands/C_KWCommand.h"
#include "agent/foundation/I_KWCommandReceive.h"

class CommandInbox : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand* message) override {
    auto copy = std::make_unique<C_KWCommand>(message->GetBuffer(), message->GetLength());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(copy));
    m_cv.notify_all();
    return true;
  }

  // The oldest message not taken yet; null when none came within the wait.
  std::unique_ptr<C_KWCommand> Next(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, wait, [&] { return !m_queue.empty(); })) return nullptr;
    auto first = std::move(m_queue.front());
    m_queue.pop_front();
    return first;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::unique_ptr<C_KWCommand>> m_queue;
};
