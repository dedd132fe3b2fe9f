#pragma once
// The few desktop calls of the toolkit: the clipboard and the shell's "open".
#include <QString>
#include <string>

// Puts the text, each character cut to 8 bits, on the clipboard. Non-zero on
// success; 0 when the process has no clipboard (no GUI application).
int CopyToClipboard(const QString& text);

// Opens a web address with the desktop's handler. Only absolute http and https
// addresses are opened; anything else is refused and logged.
void OpenWithShell(const QString& address);
// The program web addresses are handed to: "xdg-open" by default, looked up
// only in the system's program folders. Tests put a stand-in in its place.
void SetUrlHandlerProgram(const std::string& program);
