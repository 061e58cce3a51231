// dcxmaker <list file> <output>: renders the listed documents, in order,
// into one DCX fax image at the output path (created or replaced).
//
// Exit codes: 0 done, 1 usage, 2 an unreadable or unsupported input, 3 a
// rendering failure, 4 an output failure, 124 the time limit
// (HKLM "Software\NorvelTelvix" "ConverterSeconds", default 120) reached.
// On any failure no output is written. Temporary files live in a private
// folder that every exit path removes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "program.h"
#include "render.h"

using namespace dcxmaker;

namespace {

// The list file, at most 1 MiB (it may be a pipe).
bool ReadList(const std::string& path, QByteArray& out, std::string& reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    QByteArray data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        data.append(buf, n);
        if (static_cast<size_t>(data.size()) > kMaxListBytes) break;
    }
    ::close(fd);
    out = data;
    return true;
}

int Run(const std::string& listPath, const std::string& output) {
    QByteArray listBytes;
    std::string reason;
    if (!ReadList(listPath, listBytes, reason)) return Fail(kBadInput, listPath, reason);
    std::vector<std::string> documents;
    if (!ParseList(listBytes, documents, reason)) return Fail(kBadInput, listPath, reason);

    return WriteImage(output, [&](PageSink& sink) {
        for (const std::string& doc : documents) {
            int rc = RenderDocument(doc, sink, reason);
            if (rc != kOk) return Fail(rc, doc, reason);
        }
        return static_cast<int>(kOk);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dcxmaker <list file> <output>\n");
        return kUsage;
    }
    return RunConverter("dcxmaker", argc, argv, [&] { return Run(argv[1], argv[2]); });
}
