#pragma once
// A list as another user reads it (StringFile::ReadEntries in a child
// process that has become that user, nobody by default): every text as it
// was given, unit for unit, whatever it holds (a letter cut short, a lone
// half of a pair). The test must run as root. The same for any reading done
// in a child process, under limits or faults of its own.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/records/tests/ListFileBytes.h"
#include "test/support/TheirLinks.h"

namespace listbytes {

namespace nobodyreads {

inline void PutText(std::string& out, const QString& text) {
  out += Le32(static_cast<uint32_t>(text.size()));
  out.append(reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * 2);
}

inline bool TakeText(const std::string& in, size_t& at, QString& text) {
  if (in.size() - at < 4) return false;
  uint32_t units = 0;
  for (int i = 0; i < 4; ++i) units |= uint32_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  if ((in.size() - at) / 2 < units) return false;
  text = QString(reinterpret_cast<const QChar*>(in.data() + at), units);
  at += size_t(units) * 2;
  return true;
}

}  // namespace nobodyreads

// What `read` gives in a child process (which may leave with _exit where
// it cannot set itself up), sent back whole.
inline Reading ReadInAChild(const std::function<Reading()>& read) {
  Reading r;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const Reading done = read();
    std::string sent = std::string(done.whole ? "1" : "0") + (done.unfinished ? "1" : "0");
    nobodyreads::PutText(sent, done.why);
    for (const QString& e : done.entries) nobodyreads::PutText(sent, e);
    for (size_t at = 0; at < sent.size();) {
      const ssize_t n = ::write(out[1], sent.data() + at, sent.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string sent;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;)
    if (n > 0) sent.append(chunk, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  ::close(out[0]);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  size_t at = 2;
  if (sent.size() < 2 || !nobodyreads::TakeText(sent, at, r.why)) {
    r.why = QStringLiteral("the child's reader did not say");
    return r;
  }
  r.whole = sent[0] == '1';
  r.unfinished = sent[1] == '1';
  for (QString e; at < sent.size() && nobodyreads::TakeText(sent, at, e);) r.entries << e;
  return r;
}

inline Reading ReadAs(uid_t uid, gid_t gid, const QString& path) {
  return ReadInAChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(126);
    return Read(path);
  });
}

inline Reading ReadAsNobody(const QString& path) { return ReadAs(nvtest::kNobodyUid, nvtest::kNobodyGid, path); }

}  // namespace listbytes
