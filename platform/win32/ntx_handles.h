// The per-process handle table shared by every layer.
//
// A handle value is a table index times 4 plus generation bits, never 0 and
// always below 0x7FFFFFFF, so that code which stores a handle in a DWORD and
// casts it back keeps working. A closed value is refused (6) instead of
// aliasing a new object that reused the slot.
#pragma once

#include "ntx_types.h"

#include <memory>

namespace ntx {

enum class HandleKind {
    Event,
    Mutex,
    Semaphore,
    Thread,
    Process,
    File,
    Find,
    Comm,
    Other,
};

// Base of everything a HANDLE can name. Layers derive their own kinds (the
// comm layer's serial ports, the TAPI client's data handles) from it.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject();
    virtual HandleKind kind() const = 0;

    // Called once when the last handle value naming the object is closed
    // (the object itself lives on while a wait or a call still holds it).
    virtual void onLastHandleClosed() {}

    // I/O, for files and registered device kinds. The defaults refuse with 6.
    virtual BOOL read(void* buf, DWORD n, DWORD* done, OVERLAPPED* ov);
    virtual BOOL write(const void* buf, DWORD n, DWORD* done, OVERLAPPED* ov);
    virtual BOOL getOverlappedResult(OVERLAPPED* ov, DWORD* done, BOOL wait);
    virtual DWORD fileType() const;  // FILE_TYPE_*; FILE_TYPE_UNKNOWN by default
    virtual int fd() const { return -1; }
};

// Inserts the object and answers its new handle value; NULL with 4 when the
// table is full.
HANDLE HandleInsert(std::shared_ptr<KernelObject> obj);

// The object behind a handle, or nullptr with the thread's last error set to 6.
// INVALID_HANDLE_VALUE in either width is refused.
std::shared_ptr<KernelObject> HandleLookup(HANDLE h);

template <class T>
std::shared_ptr<T> HandleLookupAs(HANDLE h) {
    auto obj = HandleLookup(h);
    if (!obj) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(obj);
    if (!typed) {
        extern void SetLastErrorInternal(DWORD);
        SetLastErrorInternal(ERROR_INVALID_HANDLE);
    }
    return typed;
}

// Removes the handle; FALSE with 6 when it names nothing.
BOOL HandleClose(HANDLE h);

// Number of live handle values (for leak checks in tests).
size_t HandleCount();

void SetLastErrorInternal(DWORD code);

// Maps an errno value to the Win32 code the layer reports. `pathForEnoent`,
// when given, lets ENOENT become 3 when the parent folder is missing.
DWORD Win32ErrorFromErrno(int err, const char* pathForEnoent = nullptr);

}  // namespace ntx
