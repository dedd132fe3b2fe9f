// Prints the records of a list file, one a line, as the backup client would
// read them. Usage: kw_list_dump LIST_FILE
#include <QString>
#include <cstdio>

#include "agent/records/StringFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kw_list_dump LIST_FILE\n");
    return 2;
  }
  StringFile list(QString::fromLocal8Bit(argv[1]), false, false, true);
  for (uint32_t i = 0; i < list.Count(); ++i) std::printf("    %s\n", list.Get(i).toUtf8().constData());
  return 0;
}
