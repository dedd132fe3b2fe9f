/*
 * Reads the launcher's arguments into a LauncherCommandLine and later splits its parameter text
 * into separate arguments. Options are taken in order, so a repeated one overwrites the earlier
 * value. A refusal ends the reading at once and leaves only the refused argument set.
 */
#include "host/launcher/LauncherCommandLine.h"

#include <cstdlib>

namespace {

// The value of an option: the rest of its token after the option letters.
std::string ValueOf(const std::string& token, size_t letters) {
  std::string rest = token.size() > letters ? token.substr(letters) : std::string();
  size_t first = rest.find('"');
  if (first != std::string::npos) {
    size_t last = rest.rfind('"');
    // A lone quote is both first and last, so "/p\"open" gives an empty value, not the text after
    // it. Inner quotes survive for parameterList to read.
    return last > first ? rest.substr(first + 1, last - first - 1) : std::string();
  }
  return rest.substr(0, rest.find(' '));
}

}  // namespace

bool LauncherCommandLine::parse(const std::vector<std::string>& arguments) {
  *this = LauncherCommandLine();
  LauncherCommandLine read;
  bool ok = true;
  bool first = true;
  for (const std::string& argument : arguments) {
    // The option's token is what follows its "/".
    std::string token =
        !argument.empty() && argument[0] == '/' ? argument.substr(1) : std::string();
    // An argument without a slash, or a slash alone, becomes '\0' and so reaches the default case.
    char letter = argument.empty() || argument[0] != '/' || token.empty() ? '\0' : token[0];
    char second = token.size() > 1 ? token[1] : '\0';
    switch (letter) {
      case 'l':
        if (second != 'a' && second != 's') {
          refused = argument;
          return false;
        }
        read.target = ValueOf(token, 2);
        read.targetIsService = second == 's';
        read.targetGiven = true;
        break;
      case 'p':
        read.parameters = ValueOf(token, 1);
        read.parametersGiven = true;
        break;
      case 't':
        break;
      case 'w':
        if (second == 'p') {
          // atol gives 0 for a value without leading digits, so waitProcessGiven is what tells
          // that the option was there.
          read.waitProcess = std::atol(ValueOf(token, 2).c_str());
          read.waitProcessGiven = true;
        } else if (second == 's') {
          read.waitService = ValueOf(token, 2);
          read.waitServiceGiven = true;
        } else if (second == 'e') {
          read.waitEvent = ValueOf(token, 2);
          read.waitEventGiven = true;
        } else {
          refused = argument;
          return false;
        }
        // "/wp1" then "/wp2" leaves waitProcess 2 but waitCount 2, so the repetition stays visible
        // to the caller.
        ++read.waitCount;
        break;
      default:
        // Anything else keeps what came before it; as the first option it
        // leaves nothing to keep.
        if (first) ok = false;
        break;
    }
    if (!ok) {
      refused = argument;
      return false;
    }
    // Even "/t" counts as a first option, after which a stray argument is skipped. A bad second
    // letter after "/l" or "/w" is refused at any position.
    first = false;
  }
  *this = read;
  return true;
}

std::vector<std::string> LauncherCommandLine::parameterList() const {
  std::vector<std::string> list;
  std::string current;
  bool quoted = false, have = false;
  for (char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      // Set by the quote itself, so a quoted empty part still yields an empty argument, while a
      // run of blanks yields none.
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) list.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) list.push_back(current);
  return list;
}
