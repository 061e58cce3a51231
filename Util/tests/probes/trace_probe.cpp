// Test program: traces, reports the codes given on its command line, and
// traces through a library that holds its own copy of the utility library.
//
//   util_trace_probe LIBRARY CODE...
// prints "same" or "separate" for the two trace objects.
#include "DebugTrace.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

int main(int argc, char** argv) {
    DebugTrace("probe::main() \t from the program");
    for (int i = 2; i < argc; ++i)
        ReportError("probe.cpp", 42, "TheFailingCall( x )", static_cast<DWORD>(std::strtoul(argv[i], nullptr, 0)));
    if (argc < 2) return 2;
    void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    auto trace = reinterpret_cast<void (*)(const char*)>(::dlsym(lib, "TraceFromLibrary"));
    auto object = reinterpret_cast<const void* (*)()>(::dlsym(lib, "LibraryTraceObject"));
    if (!trace || !object) return 4;
    trace("lib::Trace() \t from the library");
    std::printf("%s\n", object() == static_cast<const void*>(&g_DebugTrace) ? "same" : "separate");
    return 0;
}
