// nvlauncher: waits for its conditions, then starts its target; the exit code
// is its only report.
#include "host/launcher/Launcher.h"

int main(int argc, char** argv) { return Launcher::run(argc, argv); }
