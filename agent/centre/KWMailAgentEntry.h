#pragma once
// The agent program's entry: prepares the process, refuses a second instance,
// boots the application centre and COM, then runs the resident core
// ("WAIT_FOR_COMMAND") or one command-line verb. Returns the exit code.
int KWMailAgentEntry(int argc, char** argv);
