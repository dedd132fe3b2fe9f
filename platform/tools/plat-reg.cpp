// plat-reg: imports and exports the REGEDIT text format into the registry
// stand-in, honouring PLAT_ROOT like every program of the system.
//   plat-reg import FILE.reg
//   plat-reg export KEY FILE.reg      (FILE "-" writes to standard output)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/RegFile.h"

namespace {

int Usage() {
  std::cerr << "usage: plat-reg import FILE.reg\n"
               "       plat-reg export KEY FILE.reg   (FILE - for standard output)\n";
  return 2;
}

int Import(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "plat-reg: cannot read " << file << "\n";
    return 1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  plat::RegFile reg;
  std::string error;
  if (plat::RegFile::Parse(ss.str(), reg, &error) != plat::kSuccess) {
    std::cerr << "plat-reg: " << file << ": " << error << "; nothing imported\n";
    return 1;
  }
  if (reg.Apply(&error) != plat::kSuccess) {
    std::cerr << "plat-reg: " << file << ": " << error << "; nothing imported\n";
    return 1;
  }
  return 0;
}

int Export(const std::string& key, const std::string& file) {
  std::string text, error;
  if (plat::RegFile::Export(key, text, &error) != plat::kSuccess) {
    std::cerr << "plat-reg: " << error << "\n";
    return 1;
  }
  if (file == "-") {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "plat-reg: cannot write " << file << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "import") return Import(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "export") return Export(argv[2], argv[3]);
  return Usage();
}
