// Prints the records of a list file, one a line, as the backup client would
// read them. Usage: kw_list_dump LIST_FILE
// The list is only looked at: nothing is made or changed beside it, and a list
// that cannot be read is named on standard error with exit code 1, as is, after
// its whole records, a list its writer never finished. Output that cannot be
// written is said too, with why, and ends it with 1.
#include <QString>
#include <cstdio>
#include <cstring>

#include "agent/records/StringFile.h"
#include "platform/StandardOutput.h"
#include "platform/Utf.h"

namespace {

int Dump(int argc, char** argv) {
  const char* usage = "usage: kw_list_dump LIST_FILE\n";
  // A list named like an option is given as ./--help.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    plat::output::Write(usage);
    plat::output::Write("Prints the records of a list file, one a line; changes nothing.\n");
    return 0;
  }
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  QString why;
  bool unfinished = false;
  // The list is named by the caller's exact bytes, UTF-8 or not.
  const bool read = StringFile::ReadEntriesNamed(
      QByteArray(argv[1]),
      [](const QString& text) { plat::output::Printf("    %s\n", text.toUtf8().constData()); }, &why, &unfinished);
  if (!read) {
    plat::output::Flush();
    // The name as given, its control characters escaped: it cannot split the line.
    // A list its writer never finished was read: the line says what it is.
    if (unfinished)
      std::fprintf(stderr, "kw_list_dump: %s\n", plat::Printable(why.toLocal8Bit().toStdString()).c_str());
    else
      std::fprintf(stderr, "kw_list_dump: cannot read the list %s (%s)\n", plat::Printable(argv[1]).c_str(),
                   plat::Printable(why.toLocal8Bit().toStdString()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("kw_list_dump", Dump(argc, argv), 1); }
