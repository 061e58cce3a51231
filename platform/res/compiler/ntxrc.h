// The resource compiler: scripts (*.ntxr) to a bundle, checked against the
// manifests of the code that uses it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace res::rc {

struct Options {
    std::vector<std::string> includeDirs;
    std::vector<std::pair<std::string, int64_t>> defines;
    std::vector<std::string> manifests;
    bool werror = false;  // warnings fail the compilation
};

struct Diagnostic {
    std::string file;
    int line = 0, col = 0;
    bool error = true;
    std::string message;
    // "file:line:col: error: message"
    std::string Format() const;
};

struct Result {
    bool ok = false;
    std::vector<uint8_t> bundle;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> dependencies;  // every file read (scripts, headers, assets, manifests)
    // Every diagnostic, one a line.
    std::string Messages() const;
};

Result Compile(const std::vector<std::string>& scripts, const Options& options);

// The printf conversions and numbered inserts of a text, in order, as the
// manifests spell them: "%d %s %1". Flags, width and precision are dropped.
std::string ConversionSignature(std::string_view text);

// The command line: ntxrc [-I dir]... [-D NAME=value]... [--manifest file]...
// [--depfile file] [--emit-cpp file [--symbol name]] [--check] [--werror]
// [--dump bundle] -o out.ntxres script... The emitted source defines the
// exported NtxResourceBundle, or with --symbol a hidden function of that name.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace res::rc
