// hoardline: brings the product's window up, starting the framework's host when
// no framework runs. Its results are its exit code and its log.
#include <string>
#include <vector>

#include "product/starter/Starter.h"

int main(int argc, char** argv) {
  std::vector<std::string> tokens(argv + 1, argv + argc);
  return hoardline::RunStarter(tokens);
}
