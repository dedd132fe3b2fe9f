#pragma once

// The library's classes live in namespace blueprinter and are hidden, all but
// the interpreter: another expression engine loaded into the same process
// defines classes of the same names (Parser, ParsingResult, IParser,
// IExpression), and neither may bind to the other's.
#if defined(BLUEPRINTER_BUILD)
#define BLUEPRINTER_EXPORT __attribute__((visibility("default")))
#else
#define BLUEPRINTER_EXPORT
#endif
