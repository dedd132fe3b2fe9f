#pragma once
// One line of a log (or one piece of a trace) added to an open file: whole,
// or not at all. A full disk or a limit on file sizes loses that line only:
// a line that would pass the limit is not begun (so the limit's signal never
// ends the program), and one that was cut is taken back, so that the next
// line starts where a line ends. Written through plat::Files(); no memory is
// allocated, so a signal handler may log with it.
#include <cstddef>

namespace plat {

// Appends `size` bytes at the end of the file `fd` (opened with O_APPEND) or
// at its position: true once all are written, false with errno set and the
// file as it was before the call.
bool AppendLine(int fd, const char* data, size_t size);

}  // namespace plat
