#pragma once

#include <QReadWriteLock>
#include <QThread>
#include <atomic>

// The store's table lock. Readers share it; a writer may take it again on its
// own thread, because the store's operations nest (a write collects garbage,
// which writes again), and a read on the writing thread passes through. Only
// the writer's nesting is counted here: a read costs one plain shared lock,
// where a recursive lock would book every reader by thread under a mutex.
// A thread holding the read lock must not ask for it again nor for the write
// lock.
class TableLock {
 public:
  class Reader {
   public:
    explicit Reader(TableLock& lock) : m_lock(lock), m_passed(lock.IsWriter()) {
      if (!m_passed) m_lock.m_lock.lockForRead();
    }
    ~Reader() {
      if (!m_passed) m_lock.m_lock.unlock();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

   private:
    TableLock& m_lock;
    const bool m_passed;
  };

  class Writer {
   public:
    explicit Writer(TableLock& lock) : m_lock(lock) {
      if (m_lock.IsWriter()) {
        ++m_lock.m_depth;
        return;
      }
      m_lock.m_lock.lockForWrite();
      m_lock.m_writer.store(QThread::currentThreadId(), std::memory_order_relaxed);
      m_lock.m_depth = 1;
    }
    ~Writer() {
      if (--m_lock.m_depth > 0) return;
      m_lock.m_writer.store(nullptr, std::memory_order_relaxed);
      m_lock.m_lock.unlock();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

   private:
    TableLock& m_lock;
  };

 private:
  // Only the writing thread ever finds its own id here, so a relaxed read is
  // enough to tell whether this thread holds the lock.
  bool IsWriter() const { return m_writer.load(std::memory_order_relaxed) == QThread::currentThreadId(); }

  QReadWriteLock m_lock;
  std::atomic<Qt::HANDLE> m_writer{nullptr};
  int m_depth = 0;  // nesting of the writer, touched only while writing
};
