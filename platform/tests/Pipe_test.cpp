#include "platform/Pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "ProcessSupport.h"
#include "TestSupport.h"

namespace {

std::string ReadOne(plat::PipeServer& server, size_t size = 65536) {
  if (server.WaitForWriter() != 0) return "<wait failed>";
  std::string buffer(size, '\0');
  size_t got = 0;
  if (server.Read(buffer.data(), buffer.size(), &got) != 0) return "<read failed>";
  server.DisconnectWriter();
  buffer.resize(got);
  return buffer;
}

int WriteOne(const std::string& name, const std::string& bytes, int waitMs = 500) {
  plat::PipeWriter writer;
  int code = writer.Open(name, waitMs);
  if (code != 0) return code;
  size_t written = 0;
  return writer.Write(bytes.data(), bytes.size(), &written);
}

// A raw client socket on a pipe's path, standing for a process that bypasses the layer.
int RawConnect(const std::string& path, bool retryWhileBusy = false) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  for (int i = 0; i < 200; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    if (errno != EAGAIN || !retryWhileBusy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  return -1;
}

}  // namespace

TEST(Pipe, NamesMapIntoThePrivatePipeFolderAndPathsAreRefused) {
  std::string expected = nvtest::PlatRoot() + "/run/pipe/$ABCDEF01S";
  EXPECT_EQ(plat::PipeSocketPath("\\\\.\\pipe\\$ABCDEF01S"), expected);
  EXPECT_EQ(plat::PipeSocketPath("$ABCDEF01S"), expected);
  for (const char* bad : {"", ".", "..", "../x", "a/b", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a\\b",
                          "\\\\.\\PIPE\\x", "\\\\.\\pipe\\"}) {
    EXPECT_EQ(plat::PipeSocketPath(bad), "") << bad;
    EXPECT_EQ(WriteOne(bad, "x"), plat::kErrorInvalidName) << bad;
    plat::PipeServer server;
    EXPECT_EQ(server.Create(bad), plat::kErrorInvalidName) << bad;
  }
  EXPECT_EQ(WriteOne(std::string(200, 'n'), "x"), plat::kErrorFilenameTooLong);

  struct stat st {};
  ASSERT_EQ(::stat((nvtest::PlatRoot() + "/run/pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Pipe, TheFolderFollowsTheRootWhenItChanges) {
  const std::string first = nvtest::PlatRoot();
  plat::PipeServer server;
  ASSERT_EQ(server.Create("moved"), 0);
  const std::string second = nvtest::MakeTempDir("root");
  ASSERT_EQ(::setenv("PLAT_ROOT", second.c_str(), 1), 0);
  // The folder checked under the first root is not used for the second.
  EXPECT_EQ(plat::PipeSocketPath("moved"), second + "/run/pipe/moved");
  EXPECT_EQ(WriteOne("moved", "x"), plat::kErrorFileNotFound);
  ASSERT_EQ(::setenv("PLAT_ROOT", first.c_str(), 1), 0);
  EXPECT_EQ(plat::PipeSocketPath("moved"), first + "/run/pipe/moved");
  auto reader = std::async(std::launch::async, [&] { return ReadOne(server); });
  EXPECT_EQ(WriteOne("moved", "back"), 0);
  EXPECT_EQ(reader.get(), "back");
}

TEST(Pipe, MessagesArriveWholeOneConnectionEach) {
  plat::PipeServer server;
  ASSERT_EQ(server.Create("\\\\.\\pipe\\one"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(plat::PipeSocketPath("one").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string big(70000, 'b');
  big[0] = 'B';
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    got.push_back(ReadOne(server));
    got.push_back(ReadOne(server));
    got.push_back(ReadOne(server));
    return got;
  });
  std::string withZeros("a\0b\0", 4);
  EXPECT_EQ(WriteOne("one", withZeros), 0);
  EXPECT_EQ(WriteOne("\\\\.\\pipe\\one", ""), 0);
  // A message beyond one read is cut at 65536 bytes, the rest dropped with the writer.
  int bigResult = WriteOne("one", big);
  auto got = reader.get();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], withZeros);
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], big.substr(0, 65536));
  EXPECT_TRUE(bigResult == 0 || bigResult == plat::kErrorBrokenPipe);
}

TEST(Pipe, MissingBusyAndSecondInstance) {
  EXPECT_EQ(WriteOne("nobody", "x"), plat::kErrorFileNotFound);

  plat::PipeServer server;
  ASSERT_EQ(server.Create("busy"), 0);
  plat::PipeServer second;
  EXPECT_EQ(second.Create("busy"), plat::kErrorPipeBusy);

  // The listener serves nobody; the writer it has not taken yet fills its one place.
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int fd = RawConnect(plat::PipeSocketPath("busy"));
    if (fd < 0) break;
    queued.push_back(fd);
  }
  ASSERT_FALSE(queued.empty());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteOne("busy", "x", 100), plat::kErrorPipeBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  // Once the listener takes a writer, the waiting one gets in.
  auto late = std::async(std::launch::async, [] { return WriteOne("busy", "late", 2000); });
  for (size_t i = 0; i < queued.size(); ++i) {
    ASSERT_EQ(server.WaitForWriter(), 0);
    server.DisconnectWriter();
  }
  EXPECT_EQ(ReadOne(server), "late");
  EXPECT_EQ(late.get(), 0);
  for (int fd : queued) ::close(fd);
}

TEST(Pipe, StaleSocketIsReplacedAndCloseRemovesOnlyItsOwn) {
  std::string path = plat::PipeSocketPath("stale");
  {
    plat::PipeServer server;
    ASSERT_EQ(server.Create("stale"), 0);
    // Leave the socket file behind as a crashed listener would.
    ASSERT_EQ(::link(path.c_str(), (path + ".keep").c_str()), 0);
  }
  ASSERT_EQ(::rename((path + ".keep").c_str(), path.c_str()), 0);
  EXPECT_EQ(WriteOne("stale", "x"), plat::kErrorFileNotFound);

  plat::PipeServer server;
  EXPECT_EQ(server.Create("stale"), 0);
  server.Close();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(Pipe, OtherUsersAreRefusedOnBothEnds) {
  plat::PipeServer server;
  ASSERT_EQ(server.Create("mine"), 0);

  {
    // A writer finds a listener of another user foreign: access denied, nothing written.
    const std::string path = plat::PipeSocketPath("theirs");
    nvtest::OtherUserProcess theirs([&path] { return nvtest::ListenAt(path) >= 0; });
    ASSERT_TRUE(theirs.Ok());
    EXPECT_EQ(WriteOne("theirs", "x"), plat::kErrorAccessDenied);
  }

  // A listener closes a writer of another user unread and waits for the next.
  auto reader = std::async(std::launch::async, [&] { return ReadOne(server); });
  nvtest::OtherUserProcess writer([] {
    int raw = RawConnect(plat::PipeSocketPath("mine"), true);
    if (raw < 0) return false;
    // A listener that wrongly takes the bytes keeps the link open: the wait
    // for the close is bounded, generously, so that such a fault fails the test.
    ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) & ~O_NONBLOCK);
    timeval bound{20, 0};
    ::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    ::send(raw, "evil", 4, MSG_NOSIGNAL);  // may already find the connection closed
    char c;
    const ssize_t n = ::recv(raw, &c, 1, 0);
    const bool closed = n == 0 || errno == ECONNRESET;
    ::close(raw);
    return closed;
  });
  EXPECT_TRUE(writer.Ok());

  EXPECT_EQ(WriteOne("mine", "good"), 0);
  EXPECT_EQ(reader.get(), "good");
}

TEST(Pipe, UnsafeRuntimeFolderIsNotUsed) {
  std::string pipeFolder = nvtest::PlatRoot() + "/run/pipe";
  ASSERT_FALSE(plat::PipeSocketPath("x").empty());
  // Our own folder opened to others is closed again before use.
  ASSERT_EQ(::chmod(pipeFolder.c_str(), 0770), 0);
  plat::PipeServer server;
  EXPECT_EQ(server.Create("x"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(pipeFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  server.Close();
  // A link in place of the folder is refused.
  std::string elsewhere = nvtest::MakeTempDir("elsewhere");
  ASSERT_EQ(::rmdir(pipeFolder.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), pipeFolder.c_str()), 0);
  EXPECT_EQ(server.Create("x"), plat::kErrorAccessDenied);
  EXPECT_EQ(WriteOne("x", "y"), plat::kErrorAccessDenied);
  ::unlink(pipeFolder.c_str());  // the next tests of this program make pipes again
}

TEST(Pipe, TwoProcessesTalkBothWays) {
  plat::PipeServer mine;
  ASSERT_EQ(mine.Create("parent"), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat::PipeServer server;
    if (server.Create("child") != 0) ::_exit(1);
    int code = WriteOne("parent", "ready");
    std::string got = ReadOne(server);
    code |= WriteOne("parent", "echo:" + got);
    ::_exit(code == 0 ? 0 : 2);
  }
  EXPECT_EQ(ReadOne(mine), "ready");
  EXPECT_EQ(WriteOne("child", "ping"), 0);
  EXPECT_EQ(ReadOne(mine), "echo:ping");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The process umask is shared by every thread: creating pipes never changes it,
// not even for a moment, whatever other threads create meanwhile.
TEST(Pipe, CreatingPipesLeavesTheUmaskAlone) {
  auto umaskNow = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Umask:", 0) == 0) return std::stoul(line.substr(6), nullptr, 8);
    return 0777ul;
  };
  const unsigned long before = umaskNow();
  std::atomic<bool> done{false};
  std::thread creator([&] {
    for (int i = 0; i < 300; ++i) {
      plat::PipeServer server;
      ASSERT_EQ(server.Create("umask" + std::to_string(i % 4)), plat::kErrorSuccess);
    }
    done = true;
  });
  int changed = 0;
  while (!done.load()) changed += umaskNow() != before;
  creator.join();
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(umaskNow(), before);
}

// A writer of our own user that connects and never writes is given up on after
// the read deadline: the next writer's message still gets through.
TEST(Pipe, SilentWriterDoesNotMakeThePipeDeaf) {
  plat::PipeServer::SetReadDeadline(100);
  plat::PipeServer server;
  ASSERT_EQ(server.Create("silent"), 0);
  int silent = RawConnect(plat::PipeSocketPath("silent"));
  ASSERT_GE(silent, 0);
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    got.push_back(ReadOne(server));
    got.push_back(ReadOne(server));
    return got;
  });
  EXPECT_EQ(WriteOne("silent", "after", 30000), 0);
  // Only a guard against a reader that never returns: a pass never comes near it.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = reader.get();
  EXPECT_EQ(got[0], "<read failed>");
  EXPECT_EQ(got[1], "after");
  ::close(silent);
  plat::PipeServer::SetReadDeadline(5000);
}

// Each pipe name once used leaves no lock file behind when its listener goes.
TEST(Pipe, LockFilesGoWithTheirLastHolder) {
  std::string folder = plat::PipeSocketPath("x");
  folder = folder.substr(0, folder.rfind('/'));
  folder = folder.substr(0, folder.rfind('/')) + "/pipelock";
  auto count = [&] {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
  };
  const int before = count();
  for (int i = 0; i < 5; ++i) {
    plat::PipeServer server;
    ASSERT_EQ(server.Create("lockfile" + std::to_string(i)), 0);
    plat::PipeServer second;
    EXPECT_EQ(second.Create("lockfile" + std::to_string(i)), plat::kErrorPipeBusy);
  }
  EXPECT_EQ(count(), before);
}
