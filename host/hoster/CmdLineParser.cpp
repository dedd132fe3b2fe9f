/*
 * Turns the hoster's argument list into settings. parse() keeps the arguments as given and makes a
 * lower-case copy; options are looked up in that copy by prefix, so their letter case does not
 * matter. The lookups share one set of results: 0 for found, 1 for found but malformed, 2 for
 * absent. Only 1 makes parse() fail, and an absent option leaves its member as it was. The getters
 * are therefore meaningful only after parse() has run.
 */
#include "host/hoster/CmdLineParser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/hoster/HostTrace.h"

namespace {

// Matches by prefix, so "-hosterid" finds "-hosterid:5", but "-app" also finds any longer argument
// that begins with it. The first match wins and later duplicates are ignored. The name must be
// given in lower case, as the list is.
int FindArgument(const char* name, const std::vector<std::string>& lowered) {
  const std::string n(name);
  for (size_t i = 0; i < lowered.size(); ++i)
    if (lowered[i].compare(0, n.size(), n) == 0) return static_cast<int>(i);
  return -1;
}

bool ParsesAsSigned(const char* text, int32_t& out) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // end == text means no digits were read. The explicit bounds matter where long is 64 bits wide
  // and strtol accepts more than an int32_t holds.
  if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  // A blank may end the number: "5 x" reads as 5, while "5x" is refused.
  if (*end != '\0' && *end != ' ' && *end != '\t') return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParsesAsUnsigned(const char* text, uint32_t& out) {
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || errno == ERANGE || v > UINT32_MAX) return false;
  if (*end != '\0' && *end != ' ' && *end != '\t') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::string IntToString(int value) { return std::to_string(value); }

std::string CmdLineParser::usage() const {
  return "Command line for hoster:\n"
         "Use -app key to run hoster as application. If -app not defined then hoster runs as "
         "service.\n"
         "Use -pointappfamily:ID to define point app family context (kel, security, hln...) For "
         "example: -pointappfamily:100 for KEL.\n";
}

bool CmdLineParser::startAsService() const {
  HOST_TRACE(1, "startAsService returns %d\n", mRunAsService ? 1 : 0);
  return mRunAsService;
}

int CmdLineParser::haveSetting(const char* name, const std::vector<std::string>& lowered) const {
  HOST_TRACE(1, "haveSetting try to find %s\n", name);
  if (FindArgument(name, lowered) < 0) {
    HOST_TRACE(1, "haveSetting cannot find %s\n", name);
    return 2;
  }
  HOST_TRACE(1, "haveSetting found %s\n", name);
  return 0;
}

// value is written only when the result is 0, so the caller's default survives both other results.
int CmdLineParser::findSettingAndParseInt(const char* name, const std::vector<std::string>& lowered,
                                          uint32_t& value) const {
  HOST_TRACE(1, "findSettingAndParseInt try to find %s\n", name);
  int at = FindArgument(name, lowered);
  if (at < 0) {
    HOST_TRACE(1, "findSettingAndParseInt cannot find %s\n", name);
    return 2;
  }
  const std::string& arg = lowered[static_cast<size_t>(at)];
  HOST_TRACE(1, "findSettingAndParseInt found %s! String: %s\n", name, arg.c_str());
  // The name and one more character, the colon of -hosterid:5.
  size_t skip = std::string(name).size() + 1;
  // "-hosterid:" is 10 characters and skip is 9 + 1 = 10, so an option with nothing after the
  // colon ends here.
  if (arg.size() <= skip) {
    HOST_TRACE(1, "findSettingAndParseInt failed because of wrong format - have no parameter defined!\n");
    return 1;
  }
  const char* part = arg.c_str() + skip;
  HOST_TRACE(1, "IntPart = %s\n", part);
  int32_t s = 0;
  // Signed is tried first so that "-1" is taken, stored as 4294967295 and turned back to -1 by a
  // cast to int. A number such as 3000000000 fails here and is read as unsigned below.
  if (ParsesAsSigned(part, s)) {
    value = static_cast<uint32_t>(s);
    return 0;
  }
  uint32_t u = 0;
  if (ParsesAsUnsigned(part, u)) {
    value = u;
    return 0;
  }
  HOST_TRACE(1, "Failed to parse uint or int from IntPart = %s\n", part);
  return 1;
}

int CmdLineParser::findSettingAndParseString(std::string& value, const char* name,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& lowered) const {
  HOST_TRACE(1, "findSettingAndParseString try to find %s\n", name);
  int at = FindArgument(name, lowered);
  if (at < 0) {
    HOST_TRACE(1, "findSettingAndParseString cannot find %s\n", name);
    return 2;
  }
  // The position comes from the lowered list but the text from the original, which keeps the
  // value's letter case. Both lists must hold the same arguments in the same order.
  const std::string& arg = arguments[static_cast<size_t>(at)];
  HOST_TRACE(1, "findSettingAndParseString found %s! String: %s\n", name, arg.c_str());
  size_t skip = std::string(name).size() + 1;
  if (arg.size() <= skip) {
    HOST_TRACE(1, "findSettingAndParseString failed because of wrong format - have no parameter defined!\n");
    return 1;
  }
  std::string rest = arg.substr(skip);
  HOST_TRACE(1, "restOfTheCmdLine = '%s'\n", rest.c_str());
  if (rest[0] == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string::npos) {
      HOST_TRACE(1, "Failed to parse cmd line. No trailing \" found in line: '%s'\n", rest.c_str());
      return 1;
    }
    // Text after the closing quote is dropped, and a pair of quotes with nothing between gives an
    // empty value with result 0.
    value = rest.substr(1, close - 1);
  } else {
    // The name is the whole argument: it travels as one, blanks and all.
    value = rest;
  }
  HOST_TRACE(1, "String after removing spaces: '%s'\n", value.c_str());
  return 0;
}

bool CmdLineParser::parse(const std::vector<std::string>& arguments) {
  HOST_TRACE(1, "CmdLineParser::parse()\n");
  mArguments = arguments;
  mCommandLine.clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) mCommandLine += ' ';
    mCommandLine += arguments[i];
  }
  // With no arguments, the settings keep their present values and this counts as success.
  if (arguments.empty()) return true;
  std::vector<std::string> lowered = arguments;
  std::string joined;
  for (auto& a : lowered) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes above 127 may be.
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  HOST_TRACE(1, "Parse cmd line (lowered): %s\n", joined.c_str());

  struct IntOption {
    const char* name;
    uint32_t* out;
  };
  // The locals start from the members' present values, so writing them back below changes nothing
  // for an option that was absent or malformed.
  uint32_t family = static_cast<uint32_t>(mPointAppFamilyId), hoster = static_cast<uint32_t>(mHosterId),
           restarts = static_cast<uint32_t>(mRestarts), restartTime = mRestartTime,
           session = static_cast<uint32_t>(mUserSession);
  const IntOption ints[] = {{"-pointappfamily", &family},
                            {"-hosterid", &hoster},
                            {"-restarts", &restarts},
                            {"-restarttime", &restartTime},
                            {"-usersession", &session}};
  bool ok = true;
  // A malformed option does not stop the loop; the remaining ones are still read and stored
  // although parse() will return false.
  for (const IntOption& o : ints)
    if (findSettingAndParseInt(o.name, lowered, *o.out) == 1) ok = false;
  mPointAppFamilyId = static_cast<int>(family);
  mHosterId = static_cast<int>(hoster);
  mRestarts = static_cast<int>(restarts);
  mRestartTime = restartTime;
  mUserSession = static_cast<int>(session);

  if (findSettingAndParseString(mPluginName, "-plugin", arguments, lowered) == 1) ok = false;

  // These switches only move one way: parsing again without them does not reset what an earlier
  // call set.
  if (haveSetting("-app", lowered) == 0) mRunAsService = false;
  if (haveSetting("-install", lowered) == 0) mInstall = true;
  if (haveSetting("-uninstall", lowered) == 0) mUninstall = true;
  if (haveSetting("-hostforkedplugin", lowered) == 0) mHostForkedPlugin = true;
  if (haveSetting("-startplugin", lowered) == 0) mStartPlugin = true;
  if (haveSetting("-stopplugin", lowered) == 0) mStopPlugin = true;
  if (haveSetting("-ispluginrunning", lowered) == 0) mIsPluginRunning = true;
  return ok;
}
