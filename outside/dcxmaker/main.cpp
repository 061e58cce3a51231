// dcxmaker <list file> <output>: renders the listed documents, in order,
// into one DCX fax image at the output path (created or replaced).
//
// Exit codes: 0 done, 1 usage, 2 an unreadable or unsupported input, 3 a
// rendering failure, 4 an output failure, 124 the time limit
// (HKLM "Software\NorvelTelvix" "ConverterSeconds", default 120) reached.
// On any failure no output is written. Temporary files live in a private
// folder that every exit path removes.
#include <QGuiApplication>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dcx.h"
#include "render.h"

namespace fs = std::filesystem;
using namespace dcxmaker;

namespace {

// The program's own standard error; fd 2 itself goes to /dev/null while
// documents are read, since picture libraries print there on their own.
FILE* g_err = stderr;

void QuietLibraries() {
    int own = ::dup(2);
    if (own < 0) return;
    FILE* f = ::fdopen(own, "w");
    if (!f) {
        ::close(own);
        return;
    }
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        std::fclose(f);
        return;
    }
    ::dup2(null, 2);
    ::close(null);
    ::fcntl(own, F_SETFD, FD_CLOEXEC);
    g_err = f;
}

// Paths the time limit removes before the program ends itself.
std::mutex g_cleanupLock;
std::string g_privateDir;
std::string g_outputTemp;

void Cleanup() {
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    std::error_code ec;
    if (!g_outputTemp.empty()) ::unlink(g_outputTemp.c_str());
    g_outputTemp.clear();
    if (!g_privateDir.empty()) fs::remove_all(g_privateDir, ec);
    g_privateDir.clear();
}

// Ends the program with 124 once the limit has passed, unless stopped.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds) : m_thread([this, seconds] { run(seconds); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    void run(unsigned seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stop; })) return;
        Cleanup();
        std::fprintf(g_err, "dcxmaker: time limit of %u seconds reached\n", seconds);
        std::fflush(g_err);
        ::_exit(kTimeLimit);
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// Standard error carries the program's own lines only: Qt's warnings (a
// missing runtime folder, a picture library's complaints) are dropped.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(g_err, "dcxmaker: %s\n", text.toLocal8Bit().constData());
}

unsigned ConverterSeconds() {
    DWORD seconds = 120;
    HKEY key = NULL;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD value = 0, type = 0, size = sizeof value;
        if (::RegQueryValueEx(key, "ConverterSeconds", NULL, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value && value > 0 && value <= 24 * 3600)
            seconds = value;
        ::RegCloseKey(key);
    }
    return seconds;
}

int Fail(int code, const std::string& name, const std::string& reason) {
    std::fprintf(g_err, "dcxmaker: cannot %s %s: %s\n", code == kOutputFailed ? "write" : "render", name.c_str(),
                 reason.c_str());
    std::fflush(g_err);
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

class WriterSink : public PageSink {
public:
    explicit WriterSink(ntxdcx::DcxWriter& w) : m_writer(w) {}
    bool add(const ntxdcx::Page& page, std::string& reason) override {
        if (m_writer.addPage(page)) return true;
        reason = m_writer.error();
        return false;
    }

private:
    ntxdcx::DcxWriter& m_writer;
};

// Moves the finished image from the private folder to the output: a rename
// when both lie on one file system, else a copy beside the output renamed
// into place.
bool PlaceOutput(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) {
        reason = std::strerror(errno);
        return false;
    }
    std::string temp = to + ".XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        reason = std::strerror(errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_cleanupLock);
        g_outputTemp = temp;
    }
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    if (in >= 0) ::close(in);
    ok = ok && fchmod(out, 0644) == 0 && fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
    if (!ok) reason = std::strerror(errno ? errno : EIO);
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    if (!ok) ::unlink(temp.c_str());
    g_outputTemp.clear();
    return ok;
}

int Run(const std::string& listPath, const std::string& output) {
    QByteArray listBytes;
    std::string reason;
    if (!ReadList(listPath, listBytes, reason)) return Fail(kBadInput, listPath, reason);
    std::vector<std::string> documents;
    if (!ParseList(listBytes, documents, reason)) return Fail(kBadInput, listPath, reason);

    char tmp[MAX_PATH] = "";
    DWORD n = ::GetTempPath(MAX_PATH, tmp);
    std::string base = (n > 0 && n < MAX_PATH) ? std::string(tmp) : std::string("/tmp/");
    if (base.back() != '/') base += '/';
    std::string dir = base + "dcxmaker.XXXXXX";
    if (!mkdtemp(dir.data())) return Fail(kOutputFailed, output, std::string("no private folder: ") + std::strerror(errno));
    {
        std::lock_guard<std::mutex> lock(g_cleanupLock);
        g_privateDir = dir;
    }

    const std::string image = dir + "/out.dcx";
    ntxdcx::DcxWriter writer;
    if (!writer.open(image)) return Fail(kOutputFailed, output, writer.error());
    WriterSink sink(writer);
    for (const std::string& doc : documents) {
        int rc = RenderDocument(doc, sink, reason);
        if (rc != kOk) return Fail(rc, doc, reason);
    }
    if (!writer.commit()) return Fail(kOutputFailed, output, writer.error());
    if (!PlaceOutput(image, output, reason)) return Fail(kOutputFailed, output, reason);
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
    QuietLibraries();
    int rc;
    {
        Watchdog watchdog(ConverterSeconds());
        QGuiApplication app(argc, argv);
        rc = Run(argv[1], argv[2]);
    }
    Cleanup();
    return rc;
}
