// The per-process handle table shared by every layer.
//
// A handle value is a table index times 4 plus generation bits, never 0 and
// always below 0x7FFFFFFF, so that code which stores a handle in a DWORD and
// casts it back keeps working. A closed value is refused (6) instead of
// aliasing a new object that reused the slot.
#pragma once

#include "ntx_types.h"

#include <atomic>
#include <memory>
#include <vector>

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

    // Waits. A kind that can be waited on overrides waitAcquire(); the wait
    // engine calls it with the engine's lock held. With `consume` it takes the
    // signal when the kind has one (an auto-reset event, a semaphore count, a
    // mutex's ownership); without, it only tells. It answers WAIT_OBJECT_0
    // (0: signalled), 0x80 (WAIT_ABANDONED: a mutex whose owner ended, now
    // owned by the caller), WAIT_TIMEOUT (258: not signalled) or the default
    // WAIT_FAILED (0xFFFFFFFF: the kind is not waitable, last error 6).
    // A kind whose state changes outside a wait calls WaitObjectChanged(this).
    virtual DWORD waitAcquire(bool consume);
    // TRUE for objects whose state lives outside the process (named objects);
    // their waiters are also woken by the layer's relay.
    virtual bool waitIsShared() const { return false; }

    // The threads blocked on this object (the wait engine's, under its lock).
    std::vector<void*> ntxWaiters;
};

// Wakes the threads waiting on `obj`, so that they look at it again. Callable
// from any thread without locks held.
void WaitObjectChanged(KernelObject* obj);

// A waitable object that becomes signalled once and stays so: the base of
// process and thread handles.
class SignalOnceObject : public KernelObject {
public:
    void signal();  // sets the state and wakes the waiters
    bool isSignaled() const { return signaled_.load(); }
    DWORD waitAcquire(bool consume) override;

private:
    std::atomic<bool> signaled_{false};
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
