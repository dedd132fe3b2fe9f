#include "host/hoster/HosterEntry.h"

#include "host/hoster/HosterCrashHandler.h"

int main(int argc, char** argv) {
  HosterCrashHandler::install();
  return HosterMain(std::vector<std::string>(argv + 1, argv + argc)) & 0xFF;
}
