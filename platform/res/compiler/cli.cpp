// ntxrc's command line.
#include "ntxrc.h"

#include "ntx_res_format.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace res::rc {
namespace {

// Parses the command line, then either prints an existing bundle as text or compiles scripts and
// writes the results: the bundle, a C++ source that embeds it, and a depfile for make. Problems go
// to the error stream and give exit status 1. Results are written only after the compile succeeds,
// in that order, and each goes through a temporary file that is renamed over its target, so a
// failed write leaves the earlier file in place.
bool writeAtomically(const std::string& path, const std::string& bytes, std::ostream& err) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o || !o.write(bytes.data(), std::streamsize(bytes.size()))) {
            err << "ntxrc: cannot write " << path << "\n";
            return false;
        }
    }
    // The stream was closed at the end of the inner block, so the buffered bytes are out before
    // the rename.
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        err << "ntxrc: cannot write " << path << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}

std::string cppSource(const std::vector<uint8_t>& b, const std::string& symbol) {
    std::string s =
        "// Written by ntxrc: the module's resource bundle.\n"
        "#include <cstddef>\n\n"
        "namespace {\n"
        "alignas(16) const unsigned char kBundle[] = {\n";
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < b.size(); ++i) {
        s += "0x";
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
        s += (i % 24 == 23) ? ",\n" : ",";
    }
    s += "\n};\n}  // namespace\n\n";
    // The module's own bundle is its one exported entry; a bundle embedded
    // under another name stays inside its library.
    if (symbol.empty())
        s += "extern \"C\" __attribute__((visibility(\"default\"))) const void* NtxResourceBundle(std::size_t* size) {\n";
    else
        s += "__attribute__((visibility(\"hidden\"))) const void* " + symbol + "(std::size_t* size) {\n";
    s += "    if (size) *size = sizeof kBundle;\n"
         "    return kBundle;\n"
         "}\n";
    return s;
}

std::string escapeDep(const std::string& p) {
    std::string o;
    for (char c : p) {
        if (c == ' ' || c == '#' || c == '\\') o += '\\';
        if (c == '$') o += '$';
        o += c;
    }
    return o;
}

int usage(std::ostream& err) {
    err << "usage: ntxrc [-I dir]... [-D NAME=value]... [--manifest file]... [--depfile file]\n"
           "             [--emit-cpp file [--symbol name]] [--check] [--werror] -o out.ntxres script...\n"
           "       ntxrc --dump bundle.ntxres\n";
    return 1;
}

}  // namespace

int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Options opt;
    std::vector<std::string> scripts;
    std::string output, depfile, emitCpp, dump, symbol;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value. When there is none it returns false, the
        // branch is not taken, and the option falls through to the usage message.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-I" && value(&v)) opt.includeDirs.push_back(v);
        else if (a.rfind("-I", 0) == 0 && a.size() > 2) opt.includeDirs.push_back(a.substr(2));
        else if (a == "-D" && value(&v)) {
            // -D NAME alone defines 1. Base 0 lets strtoll read 0x10 as 16, and leftover
            // characters, as in 12x, are refused.
            auto eq = v.find('=');
            std::string val = eq == std::string::npos ? "1" : v.substr(eq + 1);
            char* end = nullptr;
            long long n = std::strtoll(val.c_str(), &end, 0);
            if (val.empty() || *end) {
                err << "ntxrc: -D " << v << ": the value must be an integer\n";
                return 1;
            }
            opt.defines.push_back({v.substr(0, eq), n});
        } else if (a == "--manifest" && value(&v)) opt.manifests.push_back(v);
        else if (a == "--depfile" && value(&depfile)) {
        } else if (a == "--emit-cpp" && value(&emitCpp)) {
        } else if (a == "--symbol" && value(&symbol)) {
            // The name is pasted into generated source, so it is limited to letters, digits and
            // underscores and may not start with a digit.
            bool ok = !symbol.empty() && !std::isdigit(static_cast<unsigned char>(symbol[0]));
            for (char c : symbol) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
            if (!ok) {
                err << "ntxrc: --symbol " << symbol << ": not a C++ name\n";
                return 1;
            }
        } else if (a == "-o" && value(&output)) {
        } else if (a == "--dump" && value(&dump)) {
        } else if (a == "--check") check = true;
        else if (a == "--werror") opt.werror = true;
        else if (!a.empty() && a[0] == '-') return usage(err);
        else scripts.push_back(a);
    }

    // A dump ends the run here; scripts and output options given with it are ignored.
    if (!dump.empty()) {
        std::ifstream in(dump, std::ios::binary);
        if (!in) {
            err << "ntxrc: cannot read " << dump << "\n";
            return 1;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string bytes = ss.str();
        if (bytes.size() > fmt::kMaxBundleSize) {
            err << dump << ": error: larger than any bundle\n";
            return 1;
        }
        // Open gets word-aligned memory, so the bytes are copied out of the string; 5 bytes take 2
        // words.
        std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
        if (!bytes.empty()) std::memcpy(aligned.data(), bytes.data(), bytes.size());
        fmt::Bundle b;
        std::string why;
        if (!b.Open(aligned.data(), bytes.size(), &why)) {
            err << dump << ": error: " << why << "\n";
            return 1;
        }
        out << fmt::Dump(b);
        return 0;
    }
    if (scripts.empty() || (!check && output.empty() && emitCpp.empty())) return usage(err);

    Result r = Compile(scripts, opt);
    // Printed on success too, since warnings do not stop the compile unless --werror is set.
    err << r.Messages();
    if (!r.ok) return 1;
    if (check) return 0;
    std::string bytes(r.bundle.begin(), r.bundle.end());
    if (!output.empty() && !writeAtomically(output, bytes, err)) return 1;
    if (!emitCpp.empty() && !writeAtomically(emitCpp, cppSource(r.bundle, symbol), err)) return 1;
    if (!depfile.empty()) {
        // With both outputs the rule names the C++ file as its target. The path is made absolute
        // and normalized like the dependency paths that follow it.
        std::string target = !emitCpp.empty() ? emitCpp : output;
        std::string d = escapeDep(fs::absolute(target).lexically_normal().string()) + ":";
        for (const auto& dep : r.dependencies) d += " \\\n  " + escapeDep(dep);
        if (!writeAtomically(depfile, d + "\n", err)) return 1;
    }
    return 0;
}

}  // namespace res::rc
