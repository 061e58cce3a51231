// A library that holds the utility library, as the link library does, so the
// tests can see its trace object beside the program's.
#include "DebugTrace.h"

extern "C" __attribute__((visibility("default"))) void TraceFromLibrary(const char* text) { DebugTrace("%s", text); }

extern "C" __attribute__((visibility("default"))) const void* LibraryTraceObject() { return &g_DebugTrace; }
