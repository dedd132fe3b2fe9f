#pragma once
// The host's log for its operators, apart from the developer trace: one file
// per host family ("Hoster.log", "Hoster_300.log") in the machine's log folder
// "<common application data>/Norvane/Logs/KEL/", which also receives the crash
// dump. Each line names the process and thread that wrote it and when.
//
// The folder is created 0755 (files 0644): only its creator writes there. A
// host of another user that cannot write there logs into its own per-user data
// folder (0700) instead.
//
// Each line opens, appends and closes the file in one write, so several
// processes log into one file without losing or mixing lines.
#include <atomic>
#include <string>

class HosterLog {
 public:
  HosterLog() = default;
  virtual ~HosterLog();
  HosterLog(const HosterLog&) = delete;
  HosterLog& operator=(const HosterLog&) = delete;

  // The process-wide log.
  static HosterLog& instance();

  // Opens the log once (later calls and a null name do nothing); with banners
  // it starts with "Hoster log initialized" and ends with "Hoster shutdown
  // finished.".
  void open(const wchar_t* name, bool banners);
  // Appends one line (wide printf rules as the host writes them: %S takes a
  // narrow text, %s a wide one); nothing while the log is not open.
  void write(const wchar_t* format, ...);
  // Ends the log: its end banner, and it is no longer open.
  void end();
  bool isOpen() const { return mOpen; }

  // The log file ("" before open) and its folder (with a final "/").
  std::string filePath() const { return mPath; }
  // Whether a line reached the file in this run: a log never written is not
  // one to send a person to.
  bool written() const { return mWritten.load(std::memory_order_relaxed); }
  std::string folder() const { return mFolder; }

  // The folder the log and dump go to, created when missing; empty when no
  // data folder is known (then the current folder holds them).
  static std::string resolveFolder();
  // This user's own log folder, where a host that may not write into the
  // machine's one logs; empty when no per-user data folder is known.
  static std::string ownFolder();
  // For a failure line on standard error: "log: FILE" when this run wrote
  // into it, else which folders it could not write into.
  std::string whereToLook() const;

  // One line on standard error for a person at a shell ("nvhoster32: " and the
  // text), with the control characters of the names it holds (from the
  // registry, the command line, the environment) escaped, so none can end the
  // line or drive the terminal.
  static void tell(const std::string& text);

  // Appends a line of a narrow message with async-signal-safe calls only (for
  // crash time). Nothing while the log is not open.
  void writeSignalSafe(const char* message) const;

 private:
  void writeLine(const std::string& utf8Message) const;

  std::atomic<bool> mOpen{false};
  mutable std::atomic<bool> mWritten{false};
  bool mBanners = true;
  std::wstring mName;
  std::string mFolder;
  char mPath[4096] = {};
  long mUtcOffsetSeconds = 0;
};
