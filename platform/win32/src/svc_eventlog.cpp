// The event log. NTX_EVENTLOG chooses the sink when a source is registered:
// syslog (the default), file (<NTX_ROOT>/log/events.log) or memory (tests).
#include "ntx_handles.h"
#include "ntx_process_ext.h"
#include "ntx_roots.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

enum class Sink { Syslog, File, Memory };

// A registered source. The sink is fixed at registration, so a later change of NTX_EVENTLOG
// affects new sources alone.
struct Source {
    std::string name;
    Sink sink = Sink::Syslog;
};

constexpr uintptr_t kSourceBase = 0x20000000u;

struct EventLog {
    std::mutex lock;
    std::vector<std::shared_ptr<Source>> sources;  // index i: handle kSourceBase + 4 * (i + 1)
    std::vector<NtxEventRecord> memory;
};

EventLog& log() {
    static EventLog* l = new EventLog;
    return *l;
}

// Turns a handle back into its slot: 0x20000008 gives 8 / 4 - 1 = 1, the second source. The two
// tests ahead of the division make the offset at least 4, so the index cannot wrap below zero. The
// caller gets a shared reference, so a report under way survives DeregisterEventSource.
std::shared_ptr<Source> sourceOf(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v <= kSourceBase || (v & 3) != 0) return nullptr;
    size_t index = (v - kSourceBase) / 4 - 1;
    EventLog& l = log();
    std::lock_guard<std::mutex> g(l.lock);
    if (index >= l.sources.size()) return nullptr;
    return l.sources[index];
}

// Line breaks or other control characters in a name or a string would split
// or forge lines of the log: each becomes a blank.
std::string clean(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

const char* typeName(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    case EVENTLOG_AUDIT_SUCCESS: return "audit-success";
    case EVENTLOG_AUDIT_FAILURE: return "audit-failure";
    default: return "success";
    }
}

// A failed audit ranks as an error; a successful audit and unknown types are logged as
// information.
int syslogPriority(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
    }
}

}  // namespace

HANDLE RegisterEventSource(LPCSTR server, LPCSTR sourceName) {
    if (NtxIsWindows95Platform()) {
        // The Windows 95 platform has no event log.
        ntx::SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (!sourceName || !*sourceName || std::strlen(sourceName) > 256) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (server && *server) {
        // Only the local machine's log exists.
        ntx::SetLastErrorInternal(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto src = std::make_shared<Source>();
    // Cleaned once here, so the sinks can write the name as it is.
    src->name = clean(sourceName);
    // A value other than memory or file, or none, leaves the syslog default.
    std::string sink = NtxGetEnv("NTX_EVENTLOG");
    if (sink == "memory")
        src->sink = Sink::Memory;
    else if (sink == "file")
        src->sink = Sink::File;
    EventLog& l = log();
    std::lock_guard<std::mutex> g(l.lock);
    l.sources.push_back(src);
    // The size is read after the insertion, so the first source gets 0x20000004 and a null handle
    // is not possible.
    return reinterpret_cast<HANDLE>(kSourceBase + 4 * l.sources.size());
}

// Empties the slot but keeps it in the vector, so the positions behind the other handles do not
// move. A second call on the same handle fails with ERROR_INVALID_HANDLE.
BOOL DeregisterEventSource(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v > kSourceBase && (v & 3) == 0) {
        size_t index = (v - kSourceBase) / 4 - 1;
        EventLog& l = log();
        std::lock_guard<std::mutex> g(l.lock);
        if (index < l.sources.size() && l.sources[index]) {
            l.sources[index].reset();  // the value is never handed out again
            return TRUE;
        }
    }
    ntx::SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Builds a record and a joined line, then hands one of them to the source's sink. The unnamed
// parameters, the user's SID and the raw data, are ignored.
BOOL ReportEvent(HANDLE h, WORD type, WORD category, DWORD id, PSID, WORD nStrings, DWORD, LPCSTR* strings,
                 LPVOID) {
    std::shared_ptr<Source> src = sourceOf(h);
    if (!src) {
        ntx::SetLastErrorInternal(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (nStrings && !strings) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NtxEventRecord rec;
    rec.source = src->name;
    rec.type = type;
    rec.category = category;
    rec.id = id;
    // The record keeps the strings as given, with a null pointer stored as an empty string; the
    // joined text holds the cleaned form, such as "a; b".
    for (WORD i = 0; i < nStrings; ++i) rec.strings.push_back(strings[i] ? strings[i] : "");

    std::string joined;
    for (size_t i = 0; i < rec.strings.size(); ++i) {
        if (i) joined += "; ";
        joined += clean(rec.strings[i]);
    }

    switch (src->sink) {
    case Sink::Memory: {
        EventLog& l = log();
        std::lock_guard<std::mutex> g(l.lock);
        l.memory.push_back(std::move(rec));
        return TRUE;
    }
    case Sink::Syslog: {
        // openlog sets state for the whole process and keeps the name's pointer, so open, log and
        // close must run as one unit. src holds the name alive until closelog.
        static std::mutex syslogLock;
        std::lock_guard<std::mutex> g(syslogLock);
        // An id of 0 is left out: id 7 gives "7: text", id 0 just "text".
        std::string msg = id ? std::to_string(id) + ": " + joined : joined;
        ::openlog(src->name.c_str(), LOG_PID, LOG_DAEMON);
        ::syslog(syslogPriority(type), "%s", msg.c_str());
        ::closelog();
        return TRUE;
    }
    case Sink::File: {
        std::string dir = ntx::MachineRoot() + "/log";
        if (DWORD rc = static_cast<DWORD>(ntx::MakeDirs(dir, 0750))) {
            ntx::SetLastErrorInternal(rc);
            return FALSE;
        }
        SYSTEMTIME st;
        GetSystemTime(&st);
        char when[64];
        std::snprintf(when, sizeof when, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
        // Five fields split by tabs. Cleaning has turned tabs inside the name and the strings into
        // blanks, so the field count holds.
        std::string line = std::string(when) + "\t" + src->name + "\t" + typeName(type) + "\t" +
                           std::to_string(id) + "\t" + joined + "\n";
        int fd = ::open((dir + "/events.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) {
            ntx::SetLastErrorInternal(ntx::Win32ErrorFromErrno(errno));
            return FALSE;
        }
        // One write per line: appends of several processes never interleave.
        ssize_t n = ::write(fd, line.data(), line.size());
        // Saved because close may overwrite errno.
        int err = errno;
        ::close(fd);
        if (n != static_cast<ssize_t>(line.size())) {
            // A short write sets no errno, so it is reported as a full disk.
            ntx::SetLastErrorInternal(n < 0 ? ntx::Win32ErrorFromErrno(err) : ERROR_DISK_FULL);
            return FALSE;
        }
        return TRUE;
    }
    }
    return TRUE;
}

// Returns a copy made under the lock, which later reports do not change.
std::vector<NtxEventRecord> NtxEventLogRecords() {
    EventLog& l = log();
    std::lock_guard<std::mutex> g(l.lock);
    return l.memory;
}

void NtxEventLogClear() {
    EventLog& l = log();
    std::lock_guard<std::mutex> g(l.lock);
    l.memory.clear();
}
