#pragma once
// Runs the verb of the command line and releases COM; 1 on success, -1 otherwise.
int RunCommandLineVerb(int argc, char** argv);
// Prints to standard output how the program is run: resident, or each verb
// with its arguments. Needs no configuration. A write that fails is kept for
// the program's end (plat::output::Finish).
void PrintVerbUsage();
