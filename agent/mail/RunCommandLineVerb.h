#pragma once
// Runs the verb of the command line and releases COM; 1 on success, -1 otherwise.
int RunCommandLineVerb(int argc, char** argv);
