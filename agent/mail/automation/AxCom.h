#pragma once
// COM initialisation of the automation stand-in. As on Windows, each thread
// initialises COM before it touches an automation object and releases it when
// done; the stand-in counts the initialisations of every thread. Using an
// automation object on a thread whose count is 0 (never initialised, or
// already released) is a defect: the stand-in reports it and aborts the
// process, as an access to a released apartment would crash on Windows.

namespace ax {

// CoInitialize: 0 (S_OK) for the thread's first initialisation, 1 (S_FALSE)
// when it was already initialised, a negative code when it fails (fault hook
// "COM:CoInitialize").
long CoInitialize();
// CoUninitialize: undoes one initialisation. A release without a matching
// initialisation is a defect.
void CoUninitialize();
// The calling thread's initialisation count.
int ComInitCount();

// Reports a misuse of COM (what, the member concerned) and aborts.
[[noreturn]] void ComDefect(const char* what, const char* member);

// Checks that the calling thread has COM initialised; a defect otherwise.
void RequireCom(const char* member);

}  // namespace ax
