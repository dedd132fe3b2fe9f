#pragma once
// The launcher's command line: one argument per option, the option letters
// after a "/" and the value right after them ("/wp1234", "/la/opt/nv/nvhoster32",
// "/p\"-app -hosterid:0\""). The letters are lower case and case-sensitive.
//
//   /la<path>  start this program      /ls<name>  start this service
//   /p<text>   the program's parameters
//   /t         accepted, no effect
//   /wp<pid>   wait until that process is gone
//   /ws<name>  wait until that service runs
//   /we<name>  wait until that named event is signalled
//
// A value holding a double quote is the text from the first to the last double
// quote of its argument; otherwise the text up to the first blank.
#include <string>
#include <vector>

struct LauncherCommandLine {
  std::string target;  // program path (/la) or service name (/ls); the last wins
  bool targetIsService = false;
  bool targetGiven = false;
  std::string parameters;
  bool parametersGiven = false;
  long waitProcess = 0;
  bool waitProcessGiven = false;
  std::string waitService;
  bool waitServiceGiven = false;
  std::string waitEvent;
  bool waitEventGiven = false;
  int waitCount = 0;  // every wait option given, repeated ones too
  std::string refused;  // after a failed parse: the argument that could not be read

  // Parses the arguments after the program's own; false when they cannot be
  // parsed (then nothing read is kept).
  bool parse(const std::vector<std::string>& arguments);

  // The parameters as the program's arguments: split at blanks, a
  // double-quoted part staying one argument (without its quotes).
  std::vector<std::string> parameterList() const;
};
