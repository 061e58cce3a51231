// Command-line splitting and quoting by the platform's argument rules.
#include "ntx_process_ext.h"

// Splits a command line into its arguments and builds one from an argument list. Both directions
// treat the program apart: quotes only group it, while later arguments also know backslashes
// before a quote. NtxJoinCommandLine therefore handles argv[0] itself and sends the rest through
// NtxQuoteArgument. A null or blank line splits into an empty list.
std::vector<std::string> NtxSplitCommandLine(const char* cmdline) {
    std::vector<std::string> args;
    if (!cmdline) return args;
    const char* p = cmdline;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (blank(*p)) ++p;
    if (!*p) return args;

    // The program: quotes group, nothing is escaped.
    {
        std::string prog;
        bool quoted = false;
        for (; *p && (quoted || !blank(*p)); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                prog += *p;
        }
        args.push_back(std::move(prog));
    }

    for (;;) {
        while (blank(*p)) ++p;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || !blank(*p))) {
            if (*p == '\\') {
                // Backslashes are special only before a quote. Three and a quote give one
                // backslash and a literal quote; two and a quote give one backslash and a grouping
                // quote; two before a letter stay two.
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++p;
                    }
                    // an even run leaves the quote to the code below
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (*p == '"') {
                // Inside quotes, a doubled quote gives one literal quote and the grouping goes on.
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg += *p++;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string NtxQuoteArgument(const std::string& arg) {
    // An empty argument needs its quotes, or it would vanish when the line is split.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled; a single one would turn
    // that quote into a literal.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string NtxJoinCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += ' ';
        if (i == 0) {
            // The program takes no escapes: quotes only group.
            bool needs = argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos;
            line += needs ? "\"" + argv[0] + "\"" : argv[0];
        } else {
            line += NtxQuoteArgument(argv[i]);
        }
    }
    return line;
}
