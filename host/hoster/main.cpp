#include "host/hoster/HosterEntry.h"

int main(int argc, char** argv) {
  return HosterMain(std::vector<std::string>(argv + 1, argv + argc)) & 0xFF;
}
