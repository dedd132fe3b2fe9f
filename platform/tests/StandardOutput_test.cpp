// Standard output in a child process whose descriptor 1 is moved between
// outputs that fail in different ways and one that takes everything: the line
// at the end names the first failure, whatever came after it.
#include "platform/StandardOutput.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace {

// Points standard output's descriptor at `path`.
bool OutputTo(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool moved = fd >= 0 && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
  if (fd >= 0) ::close(fd);
  return moved;
}

// The C library drops a buffer it could not write, so each later flush
// succeeds: the reason said is the first failure's (a full device), not a
// later one's (a file past its size limit) nor none, whichever call met it:
// a write larger than the buffer fails in the call itself, a small one at
// the flush.
TEST(StandardOutput, TheLineNamesTheFirstFailureThoughLaterWritesSucceed) {
  const std::string big(1 << 16, 'x');
  const struct {
    const char* first;
    void (*fail)(const std::string& big);
  } cases[] = {
      {"printf", [](const std::string& big) { plat::output::Printf("%s\n", big.c_str()); }},
      {"write", [](const std::string& big) { plat::output::Write(big); }},
      {"flush",
       [](const std::string&) {
         plat::output::Write("lost on a full device\n");
         plat::output::Flush();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string limited = nvtest::MakeTempDir("output") + "/limited";
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::fflush(stdout);  // nothing of this program's own is written twice
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(err[1], STDERR_FILENO);
      const rlimit none{0, 0};
      if (!OutputTo("/dev/full")) ::_exit(100);
      c.fail(big);
      // SIGXFSZ ignored, so that the limit fails a later write in words: at
      // its default the signal ends a program writing its output past the
      // limit, as it ends any program.
      if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &none) != 0 ||
          !OutputTo(limited.c_str()))
        ::_exit(101);
      plat::output::Write(big);
      plat::output::Flush();
      if (!OutputTo("/dev/null")) ::_exit(102);
      plat::output::Printf("%d lines that reach their output\n", 2);
      plat::output::Write("the second\n");
      ::_exit(plat::output::Finish("probe", 0, 7));
    }
    ::close(err[1]);
    std::string said;
    char chunk[256];
    for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << said;
    EXPECT_EQ(said, "probe: cannot write its output (No space left on device)\n");
  }
}

}  // namespace
