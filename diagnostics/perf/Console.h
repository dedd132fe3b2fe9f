#pragma once
// The performance monitor's lines for a person at a shell: its report on
// standard output and its refusals on standard error. Every such line goes
// through here, so the names it holds (configuration entries, arguments,
// paths, program names) show their control characters escaped: none can end
// the line or drive the terminal.

namespace nvperf {

// One line of the report on standard output: the formatted text and a line end.
// A write that fails is kept for the program's end (plat::output::Finish).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line on standard error, "nvperf: " and the formatted text, flushed at once.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nvperf
