// FormatMessage from the layer's own table of system texts, and
// OutputDebugString.
#include "ntx_files_ext.h"
#include "ntx_handles.h"
#include "windows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Turns error codes and message strings into text, and sends debug text to a hook and to a file or
// stderr. FormatMessage takes its text either from the caller's string, which expandInserts fills
// in, or from two fixed tables that systemText searches by code; the finished text is then copied
// to the caller's buffer or to a new block. The table search halves the range, so the rows must
// stay in rising order. OutputDebugString and NtxSetDebugOutputHook share one hook and its context
// under a mutex.
struct ErrorText {
    DWORD code;
    const char* text;
};

// One line each; FormatMessage adds the CR LF. Sorted by code.
constexpr ErrorText kWin32Texts[] = {
    {0, "The operation succeeded."},
    {1, "The function is not valid for this object."},
    {2, "No file of that name was found."},
    {3, "No folder of that path was found."},
    {4, "Too many files are open in this process."},
    {5, "Access to the object was refused."},
    {6, "The handle names no open object."},
    {8, "There is not enough memory to carry out this command."},
    {11, "The program file has a format this system cannot run."},
    {13, "The data are not valid."},
    {14, "Memory ran out before the operation could complete."},
    {17, "A file cannot be moved to another file system this way."},
    {18, "No more files match."},
    {19, "The medium is write-protected."},
    {31, "A device attached to the system failed."},
    {32, "The file is in use by another open handle that does not share it."},
    {38, "The end of the file was reached."},
    {50, "This request is not supported."},
    {65, "Network access was refused."},
    {80, "A file of that name already exists."},
    {87, "A parameter is not valid."},
    {111, "The name is too long for the buffer given."},
    {112, "There is no space left on the disk."},
    {120, "This function is not available on this system."},
    {122, "The buffer given is too small for the data."},
    {123, "The file, folder or volume name is not valid."},
    {126, "The module could not be found."},
    {127, "The procedure could not be found in the module."},
    {131, "The file pointer cannot be moved before the start of the file."},
    {145, "The folder is not empty."},
    {158, "The memory block is not locked."},
    {161, "The path is not valid."},
    {170, "The resource is busy."},
    {183, "The object cannot be created because it already exists."},
    {193, "The program is not a valid executable."},
    {203, "No environment variable of that name was found."},
    {206, "The file name or extension is too long."},
    {223, "The file is too large to be handled."},
    {234, "More data are available."},
    {258, "The wait ran out of time."},
    {259, "No more items are available."},
    {267, "The folder name is not valid."},
    {288, "The mutex cannot be released by a thread that does not own it."},
    {298, "Too many posts were made to a semaphore."},
    {317, "No text was found for this message number."},
    {997, "The overlapped operation is still in progress."},
    {1009, "The registry database is damaged."},
    {1010, "The registry key is not valid."},
    {1011, "The registry key could not be opened."},
    {1012, "The registry key could not be read."},
    {1013, "The registry key could not be written."},
    {1014, "A registry file was recovered from its log or copy."},
    {1015, "The registry is damaged."},
    {1016, "A registry input or output operation failed."},
    {1017, "The file is not a registry file."},
    {1018, "The registry key has been deleted."},
    {1056, "The service is already running."},
    {1060, "No service of that name is installed."},
    {1061, "The service cannot take control requests now."},
    {1062, "The service is not running."},
    {1063, "The process was not started as a service."},
    {1073, "The service is already installed."},
    {1117, "An input or output device error occurred."},
    {1121, "The time-out of the semaphore ran out."},
    {1159, "The message can be used only with synchronous operations."},
    {1223, "The user cancelled the operation."},
    {1316, "The user account already exists."},
    {1317, "No such user account exists."},
    {1400, "The window handle is not valid."},
    {1401, "The menu handle is not valid."},
    {1402, "The cursor handle is not valid."},
    {1403, "The accelerator table handle is not valid."},
    {1404, "The hook handle is not valid."},
    {1406, "A top-level window cannot be a child window."},
    {1407, "The window class cannot be found."},
    {1410, "The window class already exists."},
    {1411, "The window class does not exist."},
    {1412, "The window class still has open windows."},
    {1413, "The index is not valid."},
    {1418, "The thread does not have a clipboard open."},
    {1419, "The hot key is not registered."},
    {1421, "The control id was not found."},
    {1444, "The thread id is not valid."},
    {1460, "The operation ran out of time."},
    {1700, "The string binding is not valid."},
    {1701, "The binding handle is not of the kind this call needs."},
    {1702, "The binding handle is not valid."},
    {1703, "The protocol sequence is not supported."},
    {1704, "The protocol sequence is not valid."},
    {1705, "The string form of the UUID is not valid."},
    {1706, "The endpoint format is not valid."},
    {1707, "The network address is not valid."},
    {1708, "No endpoint was found."},
    {1709, "The time-out value is not valid."},
    {1711, "The object is already registered."},
    {1713, "The server is already listening."},
    {1714, "No protocol sequences have been registered."},
    {1715, "The server is not listening."},
    {1717, "The interface is not known to the server."},
    {1722, "The remote procedure call server is not available."},
    {1723, "The remote procedure call server is too busy to complete this call."},
    {1725, "No remote procedure call is active on this thread."},
    {1726, "The remote procedure call failed."},
    {1727, "The remote procedure call failed and did not run."},
    {1728, "A remote procedure call protocol error occurred."},
    {1733, "The union tag is not valid."},
    {1734, "An array bound is not valid."},
    {1740, "The endpoint is already in use."},
    {1745, "The procedure number is out of range."},
    {1753, "The endpoint mapper has no endpoint for the interface."},
    {1775, "A null context handle was passed in."},
    {1780, "A null reference pointer was passed to the stub."},
    {1783, "The stub received data that are not valid."},
    {1812, "The program has no resource section."},
    {1813, "The resource type cannot be found in the file."},
    {1814, "The resource name cannot be found in the file."},
    {1816, "There is not enough quota for the request."},
    {1817, "No interfaces have been registered."},
    {1818, "The remote procedure call was cancelled."},
};

// System HRESULTs outside the Win32 facility (success codes of a facility
// too).
constexpr ErrorText kHresultTexts[] = {
    {0x00040181u, "The verb cannot be carried out now; try again later."},
    {0x80004001u, "Not implemented."},
    {0x80004002u, "The interface is not supported."},
    {0x80004003u, "The pointer is not valid."},
    {0x80004004u, "The operation was aborted."},
    {0x80004005u, "An unspecified failure occurred."},
    {0x8000FFFFu, "A catastrophic failure occurred."},
    {0x80010108u, "The object has been disconnected from its clients."},
    {0x8002802Bu, "The element was not found."},
    {0x80030001u, "The storage cannot carry out this function."},
    {0x80030002u, "The storage file was not found."},
    {0x80030005u, "Access to the storage was denied."},
    {0x80030008u, "There is not enough memory for the storage operation."},
    {0x80030009u, "The storage pointer is not valid."},
    {0x8003001Du, "Writing to the storage failed."},
    {0x8003001Eu, "Reading from the storage failed."},
    {0x80030057u, "A parameter of the storage operation is not valid."},
    {0x80030070u, "The medium is full."},
    {0x80030102u, "The storage was changed since it was last committed."},
    {0x80080005u, "The server program could not be started."},
};

// Compares each row with the one before it while compiling. Equal codes fail too, so a duplicate
// row is caught as well as a misplaced one.
template <size_t N>
constexpr bool sortedByCode(const ErrorText (&t)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (t[i - 1].code >= t[i].code) return false;
    return true;
}
// A row added out of order stops the build here; without this, lookup could miss codes that are in
// the table.
static_assert(sortedByCode(kWin32Texts), "rows must stay sorted by code");
static_assert(sortedByCode(kHresultTexts), "rows must stay sorted by code");

// Binary search over the half-open range [lo, hi); null when the code has no row. Example:
// 0x80004005 among the 20 HRESULT rows starts at mid 10 (0x80030002), which is greater, so hi
// becomes 10; then mid 5 holds the code and its text is returned.
const char* lookup(const ErrorText* table, size_t n, DWORD code) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].code == code) return table[mid].text;
        // Row mid is already ruled out, so lo goes past it. This keeps the range shrinking and the
        // loop ending.
        if (table[mid].code < code) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// Picks the table by the upper 16 bits and returns static text that nobody frees, or null for an
// unknown code.
const char* systemText(DWORD code) {
    // An HRESULT that wraps a Win32 code is looked up by its low half: 0x80070005 becomes 5 and
    // gives the text for refused access. This test must come before the next one, which would send
    // it to the HRESULT table.
    if ((code & 0xFFFF0000u) == 0x80070000u) return lookup(kWin32Texts, std::size(kWin32Texts), code & 0xFFFFu);
    // Other values with upper bits set are compared whole, as unsigned numbers, which is why
    // 0x00040181 sorts before the 0x8... rows.
    if (code & 0xFFFF0000u) return lookup(kHresultTexts, std::size(kHresultTexts), code);
    return lookup(kWin32Texts, std::size(kWin32Texts), code);
}

// Expands %1..%99 (optionally %n!fmt!) and the escapes %0 %% %n %. %! %space.
bool expandInserts(const char* src, DWORD flags, va_list* args, std::string* out) {
    // With the array flag, args really points at an array of pointer-sized values and is read as
    // such; otherwise it is a va_list that can be walked just once.
    const bool array = (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0;
    const DWORD_PTR* argv = array && args ? reinterpret_cast<const DWORD_PTR*>(args) : nullptr;
    int nextSeq = 1;  // va_list inserts must be taken in order
    // Plain characters are copied and a percent sign starts an escape or an insert. On false, out
    // may hold part of the text, so the caller must drop it.
    for (const char* p = src; *p; ++p) {
        if (*p != '%') {
            out->push_back(*p);
            continue;
        }
        char c = *++p;
        // A lone percent sign at the end is dropped. Leaving the loop here keeps its ++p from
        // stepping past the terminator.
        if (c == 0) break;
        if (c == '0') return true;  // end, without a line end
        if (c == 'n') {
            out->append("\r\n");
            continue;
        }
        // Any other character that is not 1 to 9 stands for itself, so "%%" gives one percent sign
        // and "%." a full stop.
        if (c < '1' || c > '9') {
            out->push_back(c);
            continue;
        }
        int idx = c - '0';
        // At most two digits belong to the number: "%12" is insert 12, while "%123" is insert 12
        // followed by a literal 3.
        if (p[1] >= '0' && p[1] <= '9') idx = idx * 10 + (*++p - '0');
        // An insert without a format of its own is taken as a string pointer, so numbers need one,
        // such as "%1!d!".
        std::string conv = "%s";
        // The text between the exclamation marks becomes a printf format: "%1!5d!" gives "%5d". p
        // is left on the closing mark and the loop's ++p moves past it. A missing closing mark
        // makes the whole message fail.
        if (p[1] == '!') {
            const char* end = std::strchr(p + 2, '!');
            if (!end) return false;
            conv = "%" + std::string(p + 2, end);
            p = end;
        }
        // Tested only once an insert is met, so a string without inserts works with null args.
        if (!args) return false;
        char chunk[1024];
        if (argv) {
            // Inserts count from 1 and the array from 0. Array inserts may come in any order and
            // repeat; the array's length is not known here, so it must reach the highest number
            // used.
            DWORD_PTR v = argv[idx - 1];
            // An 's' in the format marks the value as a string pointer; without one it is passed
            // as an int.
            bool isString = conv.find('s') != std::string::npos;
            if (isString) wnsprintf(chunk, sizeof chunk, conv.c_str(), reinterpret_cast<const char*>(v));
            else wnsprintf(chunk, sizeof chunk, conv.c_str(), static_cast<int>(v));
        } else {
            // Both a skipped and a repeated number fail: in "%1 %1" the second insert finds
            // nextSeq at 2 and returns false.
            if (idx != nextSeq) return false;
            ++nextSeq;
            wvnsprintf(chunk, sizeof chunk, conv.c_str(), *args);
            // Move the list past the argument just used.
            if (conv.find('s') != std::string::npos) (void)va_arg(*args, const char*);
            else (void)va_arg(*args, int);
        }
        out->append(chunk);
    }
    return true;
}

// Guards debugHook and debugContext together, so a hook is never called with the context of
// another.
std::mutex debugLock;
NtxDebugOutputHook debugHook = nullptr;
void* debugContext = nullptr;

}  // namespace

// Builds the whole text first, then delivers it. Returns the length without the terminator, or 0
// with the last error set. FROM_STRING wins when both source flags are given, and a failure there
// does not fall back to the system texts.
DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD code, DWORD lang, LPSTR buf, DWORD size, va_list* args) {
    std::string text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const char* src = static_cast<const char*>(source);
        // With inserts ignored the string is copied as it is, percent signs included, and args is
        // not touched.
        if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) text = src;
        else if (!expandInserts(src, flags, args, &text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        // The language is not checked: every language gets the same texts.
        const char* t = systemText(code);
        if (!t) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        text = t;
        // The line end is added only when the width bits of flags are all zero. Code 0 then gives
        // 24 characters plus 2, so 26.
        if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0) text += "\r\n";
    } else {
        // Message tables of modules are not kept by this layer.
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }

    const DWORD len = static_cast<DWORD>(text.size());
    // In this mode buf is not a text buffer but the address of a pointer, which receives the new
    // block. The block comes from LocalAlloc and belongs to the caller, who releases it with
    // LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!buf) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // size is a minimum here, not a limit: the block grows to the text and its terminator when
        // size is smaller.
        SIZE_T want = len + 1 > size ? len + 1 : size;
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, want));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // Copies no terminator; the zeroed block already supplies it.
        std::memcpy(block, text.data(), len);
        *reinterpret_cast<LPSTR*>(buf) = block;
        return len;
    }
    // Text is never cut to fit. A 26-character message needs a size of at least 27, and with less
    // the buffer is left untouched.
    if (!buf || size < len + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buf, text.data(), len);
    buf[len] = 0;
    return len;
}

// Gives the text to the hook first, then to the sink named in the environment. Either may be
// absent, and a sink that cannot be opened is silently skipped.
void OutputDebugString(LPCSTR text) {
    if (!text) return;
    {
        // The lock is held while the hook runs, so a hook must not call OutputDebugString or
        // NtxSetDebugOutputHook: the mutex is not recursive. It is released before the slower file
        // work below.
        std::lock_guard<std::mutex> g(debugLock);
        if (debugHook) debugHook(text, debugContext);
    }
    // Read at each call, so a changed setting takes effect with the next text. Unset or empty
    // means no sink.
    const char* sink = std::getenv("NTX_DEBUG_OUTPUT");
    if (!sink || !*sink) return;
    size_t n = std::strlen(text);
    int fd;
    bool own = false;
    if (std::strcmp(sink, "stderr") == 0) {
        fd = 2;
    } else {
        // Opened and closed for each text. O_APPEND puts every write at the current end of the
        // file, and a file created here is readable and writable by its owner alone.
        fd = ::open(sink, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        own = true;
    }
    // One write per text, so texts of several threads never interleave.
    ssize_t w;
    do {
        w = ::write(fd, text, n);
    } while (w < 0 && errno == EINTR);
    // Descriptor 2 belongs to the process and stays open; only a descriptor opened above is
    // closed.
    if (own) ::close(fd);
}

// Waits for a running hook to return, so the old context is no longer in use by OutputDebugString
// afterwards. A null hook turns the call off.
void NtxSetDebugOutputHook(NtxDebugOutputHook hook, void* context) {
    std::lock_guard<std::mutex> g(debugLock);
    debugHook = hook;
    debugContext = context;
}
