// The in-process COM part (see objbase.h).
#include <map>
#include <mutex>

#include "mapicode.h"
#include "objbase.h"
#include "provider.h"
#include "streambase.h"

namespace ntx::mapi {

namespace {

// Balance of initialise and uninitialise calls, kept separately for each thread.
thread_local int t_comInit = 0;

// The registered class factories; mu guards the other three members. Cookies start at 1, so
// CoRegisterClassObject can use 0 for a registration that did not happen.
struct ClassTable {
    std::mutex mu;
    std::map<std::string, Ref<IClassFactory>> classes;  // by CLSID bytes
    std::map<DWORD, std::string> cookies;
    DWORD nextCookie = 1;
};

// The table is never deleted, so calls made while static objects are being destroyed still find
// it.
ClassTable& Table() {
    static auto* t = new ClassTable();  // registrations may come from static initializers
    return *t;
}

// A GUID is 16 bytes without padding, so equal ids give equal keys.
std::string Key(REFCLSID id) { return std::string((const char*)&id, sizeof id); }

// A private id by which CoGetInterfaceAndReleaseStream tells a MarshalStream from any other
// stream.
const IID IID_INtxMarshalStream = {0x4E540102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A stream that carries one interface reference between threads.
class MarshalStream : public CoreStreamBase {
public:
    explicit MarshalStream(IUnknown* unk) : held_(unk) {}
    // Gives the interface out once; later calls get E_UNEXPECTED, even if the first query failed.
    // The reference leaves held_ under the lock, but QueryInterface runs after it, so the object's
    // own code never runs while mu_ is held.
    HRESULT Take(REFIID iid, void** ppv) {
        Ref<IUnknown> held;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (taken_) return E_UNEXPECTED;
            taken_ = true;
            held = std::move(held_);
        }
        return held ? held->QueryInterface(iid, ppv) : E_UNEXPECTED;
    }
    // To ordinary stream users this is an empty stream: reads succeed with 0 bytes, writes are
    // refused.
    HRESULT Read(void*, ULONG, ULONG* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG* n) override {
        if (n) *n = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* pos) override {
        if (pos) pos->QuadPart = 0;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        return S_OK;
    }

protected:
    // The pointer leaves as IStream* inside a void*, so the receiver must cast back through
    // IStream* before going to MarshalStream*.
    void* ExtraInterface(REFIID riid) override {
        return IsEqualIID(riid, IID_INtxMarshalStream) ? static_cast<IStream*>(this) : nullptr;
    }

private:
    std::mutex mu_;
    Ref<IUnknown> held_;
    bool taken_ = false;
};

}  // namespace

}  // namespace ntx::mapi

using namespace ntx::mapi;

HRESULT CoInitialize(LPVOID) {
    ++t_comInit;
    return S_OK;
}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    ++t_comInit;
    return S_OK;
}

void CoUninitialize() {
    // A surplus call is ignored, so the count never drops below zero.
    if (t_comInit > 0) --t_comInit;
}

HRESULT OleInitialize(LPVOID p) { return CoInitialize(p); }
void OleUninitialize() { CoUninitialize(); }

HRESULT NtxRegisterInprocClass(REFCLSID rclsid, IClassFactory* factory) {
    if (!factory) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(Table().mu);
    // A class registered under the same id before is replaced. No cookie is issued; this
    // registration is removed by class id.
    Table().classes[Key(rclsid)] = Ref<IClassFactory>::Share(factory);
    return S_OK;
}

HRESULT NtxRevokeInprocClass(REFCLSID rclsid) {
    // Declared before the lock so that it is destroyed after it: the factory's last release then
    // happens with the mutex free. Otherwise a factory that calls back into this table while being
    // destroyed would deadlock.
    Ref<IClassFactory> gone;
    std::lock_guard<std::mutex> lock(Table().mu);
    auto it = Table().classes.find(Key(rclsid));
    if (it == Table().classes.end()) return REGDB_E_CLASSNOTREG;
    gone = std::move(it->second);
    Table().classes.erase(it);
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_ALL)) return E_INVALIDARG;
    Ref<IClassFactory> f;
    {
        std::lock_guard<std::mutex> lock(Table().mu);
        auto it = Table().classes.find(Key(rclsid));
        if (it == Table().classes.end()) return REGDB_E_CLASSNOTREG;
        // Holding a reference keeps the factory alive if another thread revokes the class before
        // the query below.
        f = it->second;
    }
    return f->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    Ref<IClassFactory> f;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, (void**)f.put());
    if (FAILED(hr)) return hr;
    return f->CreateInstance(nullptr, riid, ppv);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    *lpdwRegister = 0;
    Ref<IClassFactory> f;
    // Queried before the lock is taken, so the caller's object never runs under the table's mutex.
    HRESULT hr = pUnk->QueryInterface(IID_IClassFactory, (void**)f.put());
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(Table().mu);
    Table().classes[Key(rclsid)] = f;
    DWORD cookie = Table().nextCookie++;
    Table().cookies[cookie] = Key(rclsid);
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    // Declared ahead of the lock for the same reason as in NtxRevokeInprocClass.
    Ref<IClassFactory> gone;
    std::lock_guard<std::mutex> lock(Table().mu);
    auto it = Table().cookies.find(dwRegister);
    if (it == Table().cookies.end()) return E_INVALIDARG;
    auto c = Table().classes.find(it->second);
    // The class may be gone already, removed by its id; the cookie is still dropped and the call
    // succeeds.
    if (c != Table().classes.end()) {
        gone = std::move(c->second);
        Table().classes.erase(c);
    }
    Table().cookies.erase(it);
    return S_OK;
}

HRESULT CoDisconnectObject(LPUNKNOWN pUnk, DWORD) { return pUnk ? S_OK : E_INVALIDARG; }

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm) {
    if (!ppStm) return E_INVALIDARG;
    *ppStm = nullptr;
    if (!pUnk) return E_INVALIDARG;
    IUnknown* iface = nullptr;
    // Asking here makes an unsupported interface fail in the sending thread. No proxy is made: the
    // receiving thread ends up calling the object directly.
    HRESULT hr = pUnk->QueryInterface(riid, (void**)&iface);
    if (FAILED(hr)) return hr;
    auto* s = new (std::nothrow) MarshalStream(iface);  // takes the reference
    if (!s) {
        iface->Release();
        return E_OUTOFMEMORY;
    }
    *ppStm = s;
    return S_OK;
}

// The stream is released on every path, errors included, so the caller must not use pStm
// afterwards.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv) {
    if (!ppv) {
        if (pStm) pStm->Release();
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (!pStm) return E_INVALIDARG;
    void* p = nullptr;
    HRESULT hr = pStm->QueryInterface(IID_INtxMarshalStream, &p);
    if (FAILED(hr) || !p) {
        pStm->Release();
        return E_INVALIDARG;
    }
    auto* ms = static_cast<MarshalStream*>(static_cast<IStream*>(p));
    hr = ms->Take(iid, ppv);
    // Gives back the reference from the query above; the next line drops the caller's own.
    ms->Release();
    pStm->Release();
    return hr;
}
