#pragma once
// The host's command line. Each option is one argument whose lower-cased text
// starts with the option's name, so a plug-in name holding blanks or another
// option's text never adds an option.
#include <cstdint>
#include <string>
#include <vector>

class CmdLineParser {
 public:
  virtual ~CmdLineParser() = default;

  virtual bool parse(const std::vector<std::string>& arguments);
  virtual std::string usage() const;
  // The arguments joined with blanks, for the log.
  virtual const std::string& commandLine() const { return mCommandLine; }
  const std::vector<std::string>& arguments() const { return mArguments; }
  virtual bool isHosterCommand() const { return mStartPlugin || mStopPlugin || mIsPluginRunning; }
  virtual bool install() const { return mInstall; }
  virtual bool uninstall() const { return mUninstall; }
  virtual bool hostForkedPlugin() const { return mHostForkedPlugin; }
  virtual bool startPlugin() const { return mStartPlugin; }
  virtual bool stopPlugin() const { return mStopPlugin; }
  virtual bool isPluginRunning() const { return mIsPluginRunning; }
  virtual bool startAsService() const;
  virtual int pointAppFamilyId() const { return mPointAppFamilyId; }
  virtual int hosterId() const { return mHosterId; }
  virtual int restarts() const { return mRestarts; }
  virtual uint32_t restartTime() const { return mRestartTime; }
  virtual int userSession() const { return mUserSession; }
  virtual const std::string& pluginName() const { return mPluginName; }

  // 0 found, 2 not found.
  int haveSetting(const char* name, const std::vector<std::string>& lowered) const;
  // 0 found and stored, 1 malformed, 2 not found.
  int findSettingAndParseInt(const char* name, const std::vector<std::string>& lowered,
                             uint32_t& value) const;
  int findSettingAndParseString(std::string& value, const char* name,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& lowered) const;

 private:
  std::string mCommandLine;
  std::vector<std::string> mArguments;
  std::string mPluginName;
  bool mRunAsService = true;
  bool mHostForkedPlugin = false;
  int mPointAppFamilyId = 100;
  int mHosterId = 0;
  bool mUninstall = false;
  bool mInstall = false;
  bool mStartPlugin = false;
  bool mStopPlugin = false;
  bool mIsPluginRunning = false;
  int mRestarts = 0;
  uint32_t mRestartTime = 0;
  int mUserSession = 0;
};

// A signed int as its decimal text.
std::string IntToString(int value);
