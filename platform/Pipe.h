#pragma once
// Named pipes: "\\.\pipe\NAME" is a Unix stream socket "<runtime>/pipe/NAME".
//
// A pipe has one instance: one listener that serves one writer at a time; each
// writer connection carries one message and ends when the writer closes. Only
// processes of our own user may talk to each other: the runtime folder is ours
// and private, sockets are 0600, and both ends check the other with SO_PEERCRED.
// Results are the Windows codes the callers branch on.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat {

inline constexpr int kErrorSuccess = 0;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorGenFailure = 31;
inline constexpr int kErrorBrokenPipe = 109;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorFilenameTooLong = 206;
inline constexpr int kErrorPipeBusy = 231;
inline constexpr int kErrorPipeNotConnected = 233;
inline constexpr int kErrorOperationAborted = 995;

// The Windows prefix of pipe names, kept by callers wherever a name travels.
inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

// The socket path of a pipe given as "\\.\pipe\NAME" or "NAME"; empty when NAME
// is not a plain name (empty, ".", "..", or holding "/", "\" or a zero byte), so
// that a name from outside can never point anywhere but into the pipe folder.
std::string PipeSocketPath(std::string_view name);

// The listening end (CreateNamedPipe, ConnectNamedPipe, ReadFile, DisconnectNamedPipe).
class PipeServer {
 public:
  PipeServer();
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Binds the pipe. A live listener of the same name makes it fail (busy);
  // a stale socket left by a dead one is replaced.
  int Create(std::string_view name);
  // Waits for the next writer of our own user; others are closed unread. While a
  // process is watched, its end makes the wait return 233 (and the watch ends).
  // After Interrupt it returns 995 at once.
  int WaitForWriter();
  // From any thread: ends the current and every later wait and read of this
  // pipe with 995, so that its listening thread can be stopped without a
  // message through the pipe (which a stalled writer may be blocking).
  void Interrupt();
  bool Interrupted() const;
  // The process of the current writer (0 when there is none).
  pid_t WriterProcessId() const { return writerPid_; }
  // Watches the current writer's process until it ends or another is watched.
  bool WatchWriterProcess();
  void StopWatching();
  // Reads the writer's message: until it closes or `size` bytes have come. A
  // writer that stays silent longer than the read deadline is given up on, so one
  // stalled writer cannot make the pipe deaf. After Interrupt: 995.
  int Read(void* buffer, size_t size, size_t* got);
  // The read deadline of every pipe of the process, in ms (5000 by default).
  static void SetReadDeadline(int ms);
  // Ends the current writer's connection; unread bytes are dropped.
  void DisconnectWriter();
  // Closes the pipe and removes its socket (when it is still ours).
  void Close();
  bool IsOpen() const { return listenFd_ >= 0; }

 private:
  int listenFd_ = -1;
  int writerFd_ = -1;
  int lockFd_ = -1;
  int watchFd_ = -1;
  int wakeFd_ = -1;  // an eventfd, readable once Interrupt was called
  std::atomic<bool> interrupted_{false};  // the same, without a system call
  pid_t writerPid_ = 0;
  std::string path_;
  std::string lockPath_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The writing end (WaitNamedPipe + CreateFile, WriteFile).
class PipeWriter {
 public:
  PipeWriter() = default;
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Connects to the pipe, waiting up to `busyWaitMs` while its one instance is busy.
  // 0, or 2 no such pipe, 5 the listener is another user's, 231 still busy,
  // 123 or 206 a bad name, 31 anything else.
  int Open(std::string_view name, int busyWaitMs);
  // Writes all bytes (the count written goes to `written`); 0 or 109. A reader
  // that takes nothing for longer than the read deadline ends the write (109).
  int Write(const void* data, size_t length, size_t* written);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace plat
