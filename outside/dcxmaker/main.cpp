// dcxmaker <list file> <output>: renders the listed documents, in order,
// into one DCX fax image at the output path (created or replaced).
//
// Exit codes: 0 done, 1 usage, 2 an unreadable or unsupported input, 3 a
// rendering failure, 4 an output failure, 124 the time limit
// (HKLM "Software\NorvelTelvix" "ConverterSeconds", default 120) reached.
// On any failure no output is written. Temporary files live in a private
// folder that every exit path removes.
#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "converter.h"
#include "dcx.h"
#include "render.h"

using namespace dcxmaker;

namespace {

// Standard error carries the program's own lines only: Qt's warnings (a
// missing runtime folder, a picture library's complaints) are dropped.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) ntxconv::Message(text.toStdString());
}

int Fail(int code, const std::string& name, const std::string& reason) {
    ntxconv::Message(std::string(code == kOutputFailed ? "cannot write " : "cannot render ") + name + ": " + reason);
    return code;
}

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

    std::string dir;
    if (!ntxconv::MakePrivateFolder(dir, reason)) return Fail(kOutputFailed, output, reason);
    const std::string image = dir + "/out.dcx";
    ntxdcx::DcxWriter writer;
    if (!writer.open(image)) return Fail(kOutputFailed, output, writer.error());
    WriterSink sink(writer);
    for (const std::string& doc : documents) {
        int rc = RenderDocument(doc, sink, reason);
        if (rc != kOk) return Fail(rc, doc, reason);
    }
    if (!writer.commit()) return Fail(kOutputFailed, output, writer.error());
    if (!ntxconv::PlaceOutput(image, output, reason)) return Fail(kOutputFailed, output, reason);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dcxmaker <list file> <output>\n");
        return kUsage;
    }
    // A converter runs inside services without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
    ntxconv::Init("dcxmaker");
    int rc;
    {
        ntxconv::Watchdog watchdog(ntxconv::ConverterSeconds());
        QGuiApplication app(argc, argv);
        rc = Run(argv[1], argv[2]);
    }
    ntxconv::Cleanup();
    return rc;
}
