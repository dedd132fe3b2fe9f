// hoardline: brings the product's window up, starting the framework's host when
// no framework runs. Its results are its exit code and its log.
#include <sstream>
#include <string>
#include <vector>

#include "platform/StandardOutput.h"
#include "product/starter/Starter.h"

int main(int argc, char** argv) {
  // The command line is one text split at blanks, whatever the caller grouped.
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    std::istringstream words(argv[i]);
    for (std::string word; words >> word;) tokens.push_back(word);
  }
  return plat::output::Finish("hoardline", hoardline::RunStarter(tokens), hoardline::kOutputFailed);
}
