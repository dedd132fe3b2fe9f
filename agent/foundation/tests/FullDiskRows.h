#pragma once
// A table of the agent's writers of kept files, each run over files that are
// there on a full disk and under a limit on file sizes: through the fault
// seam (the file operations fail as on a full disk, or the flush fails), on a
// small real tmpfs filled to its last byte, and under a file-size limit with
// its signal at its default (as a shell leaves it) and ignored. Each run must
// end with the call failed, the system's reason in what it said, every file
// that was there byte for byte as before and nothing new left. Every run is a
// forked child, so that a writer's state and the limits never reach the next
// run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/TestSupport.h"

namespace kwtest {

using Files = std::map<std::string, std::string>;

struct WriterRow {
  const char* name;
  // The files (by their path in the folder) that are there before the call.
  Files before;
  // Runs the writer over the folder: the empty text when it answered that it
  // wrote, else what it gave as its reason (its log line, or its errno's text).
  std::function<std::string(const std::string& folder)> call;
  // The seam's fault and the errno it gives; none for a writer whose bytes
  // go out past the seam (a library's own stream).
  std::function<void(nvtest::FaultyFileSystem&)> fault = [](nvtest::FaultyFileSystem& f) { f.DiskFullAt(1); };
  int faultErrno = ENOSPC;
  // The limit on file sizes: above every file there, below what the writer writes.
  rlim_t limit = 4096;
  // A log line: the call answers nothing and fails no work; only the line is
  // lost, the files as they were.
  bool logLine = false;
  // The folder the writer writes in, when it is not a fresh one of its own.
  std::string folder = {};
  // The files after a failed call when they are not those before (a folder
  // the writer made, say).
  std::function<void(Files&)> adjustAfter = nullptr;
};

namespace detail {

inline void Put(const std::string& folder, const Files& files) {
  namespace fs = std::filesystem;
  for (const auto& [name, bytes] : files) {
    const fs::path path = fs::path(folder) / name;
    if (bytes == "/") {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

inline std::string Shorten(const std::string& text) {
  return text.size() > 80 ? text.substr(0, 80) + "...(" + std::to_string(text.size()) + " bytes)" : text;
}

// The run's checks, in the child: 0 when all hold, else a code said on stderr.
inline int Check(const WriterRow& row, const std::string& folder, const std::string& reason, bool called, int error) {
  if (!row.logLine && !called) {
    std::cerr << row.name << ": the call answered that it wrote\n";
    return 1;
  }
  if (!row.logLine && reason.find(std::strerror(error)) == std::string::npos) {
    std::cerr << row.name << ": the reason \"" << std::strerror(error) << "\" is missing from: " << reason << "\n";
    return 2;
  }
  Files left = nvtest::Snapshot(folder);
  left.erase(".filler");
  Files wanted = row.before;
  for (const auto& [name, bytes] : row.before) {
    // Folders on the way to a file are part of what was there.
    for (auto p = std::filesystem::path(name).parent_path(); !p.empty(); p = p.parent_path()) wanted[p.string()] = "/";
  }
  if (row.adjustAfter) row.adjustAfter(wanted);
  if (left != wanted) {
    for (const auto& [name, bytes] : wanted)
      if (!left.count(name)) std::cerr << row.name << ": " << name << " is gone\n";
      else if (left[name] != bytes)
        std::cerr << row.name << ": " << name << " changed: " << Shorten(left[name]) << " (was " << Shorten(bytes)
                  << ")\n";
    for (const auto& [name, bytes] : left)
      if (!wanted.count(name)) std::cerr << row.name << ": " << name << " was left\n";
    return 3;
  }
  return 0;
}

inline int Forked(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace detail

// Runs every row in its three ways; a failure names the row and the way.
inline void RunWriterRows(const std::vector<WriterRow>& rows) {
  for (const WriterRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = row.folder.empty() ? nvtest::MakeTempDir("rows") : row.folder;
    auto fresh = [&] {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      detail::Put(folder, row.before);
    };

    fresh();
    const int seam = !row.fault ? 0 : detail::Forked([&] {
      std::string reason;
      {
        nvtest::FaultyFileSystem files;
        row.fault(files);
        reason = row.call(folder);
      }
      return detail::Check(row, folder, reason, !reason.empty(), row.faultErrno);
    });
    EXPECT_EQ(seam, 0) << "through the fault seam";

    if (nvtest::CanMountTmpfs()) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      const int full = nvtest::InSmallTmpfs(folder, 1 << 20, [&] {
        detail::Put(folder, row.before);
        if (!nvtest::FillUp(folder)) return 120;
        const std::string reason = row.call(folder);
        return detail::Check(row, folder, reason, !reason.empty(), ENOSPC);
      });
      EXPECT_EQ(full, 0) << "on a full tmpfs";
    }

    for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
      fresh();
      const int limited = detail::Forked([&] {
        if (!nvtest::LimitFileSizes(row.limit, signal)) return 121;
        const std::string reason = row.call(folder);
        return detail::Check(row, folder, reason, !reason.empty(), EFBIG);
      });
      EXPECT_EQ(limited, 0) << "under a limit on file sizes, " << nvtest::Describe(signal);
    }
    std::filesystem::remove_all(folder);
  }
}

}  // namespace kwtest
