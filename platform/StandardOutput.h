#pragma once
// Standard output as every program of the suite writes it. A write that
// fails (a full disk, /dev/full, a file past its size limit with SIGXFSZ
// ignored, a closed descriptor) must not pass unseen: the C library drops a
// buffer it could not write and a later flush then succeeds, so the reason is
// kept at the call that failed, the first one's. At its end the program says
// in one line on standard error that its output could not be written and why,
// and ends with its failure code. A closed pipe is left to SIGPIPE, as for
// any program: nothing here touches a signal.
#include <string_view>

namespace plat::output {

// Writes as printf does, to standard output.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the text as it is.
void Write(std::string_view text);

// Hands what is buffered to the system now: where the program's lines on
// standard error must follow what it wrote before them.
void Flush();

// The reason (an errno value) of the first write to standard output that
// failed; 0 while none has.
int FirstError();

// The program's end: flushes standard output and answers `code` when every
// write reached it. Else it says "<program>: cannot write its output
// (<reason>)" on standard error and answers `failedCode`.
int Finish(std::string_view program, int code, int failedCode);

}  // namespace plat::output
