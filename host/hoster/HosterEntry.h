#pragma once
// The host program's entry: the command line, the log, the foundation
// libraries, then the one-shot commands, the service's installation or the
// host application. Its result is the process exit code.
#include <string>
#include <vector>

int HosterMain(const std::vector<std::string>& arguments);
