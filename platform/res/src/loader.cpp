// The loader: a module's bundle, validated once, answers the resource calls.
#include "ntx_res.h"

#include "ntx_process_ext.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace res::fmt;
using BundleFn = const void* (*)(size_t*);

constexpr uintptr_t kProcessModule = 0x00400000u;  // what GetModuleHandle(NULL) answers
// Handles given out for embedded bundles start here and step by 4, so index 2 is 0x7E000008. The
// range spans 0x01000000 bytes; bundleOf and RegisterEmbeddedBundle both depend on that span and
// step.
constexpr uintptr_t kEmbeddedBase = 0x7E000000u;

// An entry with an invalid bundle is kept in the map as well, so a module without usable resources
// is looked up and reported once rather than on every call.
struct ModuleBundle {
    Bundle bundle;  // invalid: the module has no (usable) resources
};

struct Embedded {
    std::string name;
    const void* data;
    size_t size;
};

// The lock guards both containers. Neither ever loses an element: bundle pointers handed out after
// the lock is released stay valid, and a position in embedded stays tied to its handle.
struct State {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<ModuleBundle>> modules;
    std::vector<Embedded> embedded;
};

State& state() {
    static State* s = new State;  // lives past every static destructor
    return *s;
}

// A null handle and the value GetModuleHandle(NULL) answers share one key, so the program's bundle
// is opened and cached once.
uintptr_t keyOf(HMODULE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v == 0 ? kProcessModule : v;
}

// The module's bundle, validated on first use; nullptr when it has none.
const Bundle* bundleOf(HMODULE h) {
    // The lock is held only for the cache lookups. Getting the bundle can run dlopen, whose
    // library constructors may call back into this code, and the mutex is not recursive. Two
    // threads may therefore both open the same bundle.
    State& s = state();
    uintptr_t key = keyOf(h);
    {
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.modules.find(key);
        if (it != s.modules.end()) return it->second->bundle.valid() ? &it->second->bundle : nullptr;
    }
    const void* data = nullptr;
    size_t size = 0;
    std::string label;
    if (key >= kEmbeddedBase && key < kEmbeddedBase + 0x01000000u) {
        std::lock_guard<std::mutex> g(s.lock);
        // Turns the handle back into an index: 0x7E000008 gives 8 / 4 = 2. A misaligned or
        // unregistered value leaves data null and is cached as having no resources.
        size_t i = (key - kEmbeddedBase) / 4;
        if ((key & 3) == 0 && i < s.embedded.size()) {
            data = s.embedded[i].data;
            size = s.embedded[i].size;
            label = s.embedded[i].name;
        }
    } else {
        // A module that lacks the export is an ordinary case, so the lookup must not change the
        // caller's last error.
        DWORD saved = GetLastError();
        FARPROC fn = GetProcAddress(key == kProcessModule ? nullptr : h, "NtxResourceBundle");
        SetLastError(saved);
        if (fn) data = reinterpret_cast<BundleFn>(reinterpret_cast<void*>(fn))(&size);
        char path[PATH_MAX] = "";
        GetModuleFileName(key == kProcessModule ? nullptr : h, path, sizeof path);
        label = path;
    }
    auto mb = std::make_shared<ModuleBundle>();
    if (data) {
        std::string why;
        if (!mb->bundle.Open(data, size, &why))
            std::fprintf(stderr, "ntx: resources of %s are damaged and ignored: %s\n", label.c_str(), why.c_str());
    }
    std::lock_guard<std::mutex> g(s.lock);
    // When another thread stored its result first, emplace keeps that one and this mb is dropped.
    // The return must go through it->second, since a pointer into mb would dangle.
    auto [it, fresh] = s.modules.emplace(key, mb);
    return it->second->bundle.valid() ? &it->second->bundle : nullptr;
}

// A name or type argument: an id, or upper-cased text ("#123" is an id).
struct Key {
    uint32_t id = 0;
    std::string text;
    bool ok = true;
};

// A nonzero id means a numeric key, otherwise text holds the name; ok is false for id 0, empty
// text and a malformed or out-of-range "#" form. "#123" gives id 123, while "#", "#12x" and
// "#70000" fail. Only ASCII letters are upper-cased, so other bytes must match exactly.
Key keyFrom(LPCSTR p) {
    Key k;
    if (IS_INTRESOURCE(p)) {
        k.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
        k.ok = k.id != 0;
        return k;
    }
    std::string s(p);
    if (!s.empty() && s[0] == '#') {
        char* end = nullptr;
        long v = std::strtol(s.c_str() + 1, &end, 10);
        k.ok = s.size() > 1 && *end == 0 && v >= 1 && v <= 65535;
        k.id = k.ok ? uint32_t(v) : 0;
        return k;
    }
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    k.text = std::move(s);
    k.ok = !k.text.empty();
    return k;
}

// Scans the whole index, which is acceptable because find calls it only after a failed lookup, to
// choose the error code. An entry type with kStringRef set carries a text reference in its
// remaining bits, so those are resolved before comparing.
bool typeExists(const Bundle& b, const Key& t) {
    for (uint32_t i = 0; i < b.count(); ++i) {
        Entry e = b.At(i);
        if (t.id ? e.type == t.id : ((e.type & kStringRef) && t.text == b.Text(e.type & ~kStringRef))) return true;
    }
    return false;
}

// Finds (name, type) in the module, setting the error codes of FindResource.
bool find(HMODULE h, LPCSTR name, LPCSTR type, const Bundle** bundle, Entry* e) {
    // Id 0 arrives as a null pointer, so it is rejected here as a bad parameter rather than
    // reported as a missing resource.
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const Bundle* b = bundleOf(h);
    if (!b) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    Key t = keyFrom(type), n = keyFrom(name);
    if (!t.ok || !n.ok || !b->Find(t.id, t.text, n.id, n.text, e)) {
        // Which of the two is missing decides the code.
        SetLastError(t.ok && typeExists(*b, t) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    if (bundle) *bundle = b;
    return true;
}

// An HRSRC is the address of the entry's record in the bundle's index table. Nothing is allocated,
// equal entries give equal handles, and entryOf can reverse the mapping from the address alone.
HRSRC handleOf(const Bundle& b, const Entry& e) {
    BundleHeader h;
    std::memcpy(&h, b.base(), sizeof h);
    return reinterpret_cast<HRSRC>(const_cast<uint8_t*>(b.base() + h.indexOffset + size_t(e.index) * kEntrySize));
}

// The entry behind an HRSRC of any loaded bundle.
bool entryOf(HRSRC r, Entry* out) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(r);
    if (!p) return false;
    State& s = state();
    // The search goes by address through every cached bundle, which is why LoadResource and
    // SizeofResource can ignore their module argument.
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& [key, mb] : s.modules) {
        const Bundle& b = mb->bundle;
        if (!b.valid()) continue;
        BundleHeader h;
        std::memcpy(&h, b.base(), sizeof h);
        const uint8_t* first = b.base() + h.indexOffset;
        if (p < first || p >= first + size_t(h.count) * kEntrySize) continue;
        // An address within an index table but not at the start of a record was not made by
        // handleOf.
        if ((p - first) % kEntrySize != 0) return false;
        *out = b.At(uint32_t((p - first) / kEntrySize));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The module providers of the resource libraries.

bool trusted(const std::string& path) {
    // Requires that root or the effective user owns the path and that neither group nor others may
    // write it: mode 0755 passes, 0664 fails on the group bit. stat follows symbolic links, so the
    // target is what counts. A path that cannot be examined fails.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "/a/b.so" gives "/a", "/b.so" gives "/" and a bare "b.so" gives ".".
std::string parentOf(const std::string& p) {
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// Shared between the copies of the provider callback. fn stays null when the library cannot be
// opened or lacks the symbol, and call_once makes that outcome final for this object.
struct Library {
    std::string path;
    std::once_flag opened;
    BundleFn fn = nullptr;
};

void* libraryProc(const std::shared_ptr<Library>& lib, const char* name) {
    // Any other name is answered without loading the library.
    if (!name || std::strcmp(name, "NtxResourceBundle") != 0) return nullptr;
    std::call_once(lib->opened, [&] {
        // RTLD_LOCAL keeps the identically named exports of the two libraries apart. RTLD_NODELETE
        // keeps the mapping in place, because bundles and the resource pointers handed out point
        // straight into it.
        void* so = ::dlopen(lib->path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!so) {
            const char* err = ::dlerror();
            std::fprintf(stderr, "ntx: cannot load %s: %s\n", lib->path.c_str(), err ? err : "?");
            return;
        }
        lib->fn = reinterpret_cast<BundleFn>(::dlsym(so, "NtxResourceBundle"));
    });
    return reinterpret_cast<void*>(lib->fn);
}

// Registers the providers during static initialization. This only locates and checks the files; a
// library is opened when its bundle is first asked for.
struct InstallAtLoad {
    InstallAtLoad() { res::InstallLibraryProviders(); }
} installAtLoad;

}  // namespace

// Can be called again after the folders change, since each name is unregistered before the new
// search. Bundles already cached in State are not dropped, so a handle that has been looked up
// keeps its earlier answer.
void res::InstallLibraryProviders() {
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    // Restores the caller's last error on every exit, whatever the environment, path and
    // registration calls did to it.
    struct KeepLastError {
        DWORD saved = GetLastError();
        ~KeepLastError() { SetLastError(saved); }
    } keep;
    std::vector<std::string> folders;
    std::string libDir = NtxGetEnv("NTX_LIB_DIR");
    if (!libDir.empty()) folders.push_back(libDir);
    // The program as GetModuleFileName(NULL) names it (tests may move it).
    char exe[PATH_MAX] = "";
    DWORD n = GetModuleFileName(nullptr, exe, sizeof exe);
    // A result that fills the buffer may be a truncated path, so it is not used to derive folders.
    if (n > 0 && n < sizeof exe) {
        folders.push_back(parentOf(exe));
        folders.push_back(parentOf(exe) + "/../lib");
    }
    for (const char* base : {"NTXRes", "NTXDRes"}) {
        std::string dll = std::string(base) + ".dll";
        NtxUnregisterModuleProvider(dll.c_str());
        // The first candidate in folder order decides.
        std::string found;
        for (auto folder : folders) {
            if (folder.empty() || folder[0] != '/') continue;  // never relative to the working folder
            char real[PATH_MAX];
            // Resolves links and the "/../lib" part, so that "/opt/app/bin/../lib" becomes
            // "/opt/app/lib" and the later parentOf(found) check examines the real folder. A
            // folder that does not resolve is left as it is.
            if (::realpath(folder.c_str(), real)) folder = real;
            for (const std::string& file : {"lib" + std::string(base) + ".so", std::string(base) + ".so"}) {
                std::string candidate = folder + "/" + file;
                struct stat st;
                if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    found = candidate;
                    break;
                }
            }
            if (!found.empty()) break;
        }
        if (found.empty()) continue;  // LoadLibrary's own search may still find it in the install folder
        auto lib = std::make_shared<Library>();
        lib->path = found;
        NtxModuleProvider p;
        p.path = found;
        // Both must pass, because write access to the folder is enough to replace the file. A
        // refused file still ends the search: later folders are not tried in its place.
        if (trusted(found) && trusted(parentOf(found))) {
            p.proc = [lib](const char* name) { return libraryProc(lib, name); };
        } else {
            // Refused: it is never opened, and the module it stands for has
            // no resources.
            std::fprintf(stderr,
                         "ntx: refusing %s: it or its folder is not owned by this user or root, or others can write it\n",
                         found.c_str());
            p.proc = [](const char*) -> void* { return nullptr; };
        }
        NtxRegisterModuleProvider(dll.c_str(), std::move(p));
    }
}

// ---------------------------------------------------------------------------
// The win32 calls

HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    const Bundle* b;
    Entry e;
    if (!find(hModule, lpName, lpType, &b, &e)) return nullptr;
    return handleOf(*b, e);
}

// The type comes before the name here, the reverse of FindResource, and the language is ignored.
HRSRC FindResourceEx(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD) {
    return FindResource(hModule, lpName, lpType);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    Entry e;
    if (!entryOf(hResInfo, &e)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle is the address of the data inside the bundle, not a copy. That is why
    // LockResource returns its argument and FreeResource has nothing to release.
    return reinterpret_cast<HGLOBAL>(const_cast<uint8_t*>(e.data));
}

const void* LockResource(HGLOBAL hResData) { return hResData; }

// An empty resource also gives 0, so only the failure path sets ERROR_INVALID_HANDLE.
DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    Entry e;
    if (!entryOf(hResInfo, &e)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return e.size;
}

BOOL FreeResource(HGLOBAL) { return TRUE; }

int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (cchBufferMax <= 0 || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // From here on the caller has a terminated string even when the call fails.
    lpBuffer[0] = 0;
    Entry e;
    // Ids outside 1..65535 fail whatever the lookup says, and every cause of failure is reported
    // with the same code, replacing the one find set.
    if (!find(hInstance, MAKEINTRESOURCE(uID), RT_STRING, nullptr, &e) || uID == 0 || uID > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (e.size == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // One byte is reserved for the terminator, so a buffer of size 1 yields an empty string and
    // returns 0.
    size_t n = std::min<size_t>(e.size, size_t(cchBufferMax) - 1);
    // Back off to the start of a character when the cut falls inside one.
    if (n < e.size)
        while (n > 0 && (e.data[n] & 0xC0) == 0x80) --n;
    std::memcpy(lpBuffer, e.data, n);
    lpBuffer[n] = 0;
    return int(n);
}

namespace {

// The module whose file is `path`: the executable or a loaded module.
bool moduleOfFile(LPCSTR path, HMODULE* out) {
    if (!path || !*path) return false;
    char want[PATH_MAX];
    // A path that does not resolve is compared as plain text instead.
    if (!::realpath(path, want)) std::snprintf(want, sizeof want, "%s", path);
    auto same = [&](const std::string& p) {
        char real[PATH_MAX];
        if (p.empty()) return false;
        if (!::realpath(p.c_str(), real)) std::snprintf(real, sizeof real, "%s", p.c_str());
        return std::strcmp(real, want) == 0;
    };
    char buf[PATH_MAX] = "";
    GetModuleFileName(nullptr, buf, sizeof buf);
    char exe[PATH_MAX];
    // The name the layer reports and the file really running can differ, so a match with either
    // means the executable. readlink adds no terminator, hence the byte held back.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) exe[n] = 0;
    if (same(buf) || (n > 0 && same(exe))) {
        *out = nullptr;
        return true;
    }
    // Loaded modules answer to their base name: "/x/lib/libNTXRes.so" is
    // NTXRes.dll; the file names are compared below.
    std::string base(path);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    base = base.substr(base.find_last_of("/\\") + 1);
    auto strip = [&base](const char* tail) {
        size_t n = std::strlen(tail);
        if (base.size() > n && strcasecmp(base.c_str() + base.size() - n, tail) == 0) {
            base.resize(base.size() - n);
            return true;
        }
        return false;
    };
    // The "lib" prefix is dropped only after a ".so" tail: "libNTXRes.so" becomes "NTXRes", while
    // "library.dll" keeps its start. Removing ".dll" next prevents a doubled suffix in the
    // GetModuleHandle call.
    if (strip(".so") && base.rfind("lib", 0) == 0) base = base.substr(3);
    strip(".dll");
    DWORD saved = GetLastError();
    HMODULE h = GetModuleHandle((base + ".dll").c_str());
    SetLastError(saved);
    if (!h) return false;
    GetModuleFileName(h, buf, sizeof buf);
    // A matching base name is not enough: a file of the same name in another folder must not get
    // the loaded module's version data.
    if (!same(buf)) return false;
    *out = h;
    return true;
}

// Version data is the RT_VERSION resource with id 1. An unknown file and a module without that
// resource both end in the same error code.
bool versionEntry(LPCSTR path, Entry* e) {
    HMODULE h;
    if (!moduleOfFile(path, &h) || !find(h, MAKEINTRESOURCE(1), RT_VERSION, nullptr, e)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace

DWORD GetFileVersionInfoSize(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    Entry e;
    if (!versionEntry(lptstrFilename, &e)) return 0;
    return e.size;
}

BOOL GetFileVersionInfo(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    Entry e;
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!versionEntry(lptstrFilename, &e)) return FALSE;
    // A short buffer is left untouched rather than partly filled, so callers size it with
    // GetFileVersionInfoSize first.
    if (dwLen < e.size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, e.data, e.size);
    return TRUE;
}

BOOL VerQueryValue(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pBlock);
    VersionRecord v;
    std::memcpy(&v, p, sizeof v);
    // The call receives no block length, so all bounds come from the record's own size. The sum is
    // done in 64 bits because a count of 0x20000000 times 8 would wrap to 0 in 32 bits and pass.
    if (v.tag != kVersionTag || v.size < sizeof v || sizeof v + uint64_t(v.valueCount) * 8 > v.size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Answers point into the caller's block, so they last only as long as that block.
    auto answer = [&](const void* at, UINT len) {
        *lplpBuffer = const_cast<void*>(at);
        if (puLen) *puLen = len;
        return TRUE;
    };
    std::string sub(lpSubBlock);
    std::replace(sub.begin(), sub.end(), '/', '\\');
    if (sub == "\\") return answer(p + offsetof(VersionRecord, fixed), sizeof(FixedFileInfo));
    if (strcasecmp(sub.c_str(), "\\VarFileInfo\\Translation") == 0)
        return answer(p + offsetof(VersionRecord, language), 4);
    char prefix[64];
    // Only the record's own language and code page are accepted: 0x0409 and 0x04B0 give
    // "\StringFileInfo\040904B0\", compared without regard to case.
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04X%04X\\", v.language, v.codePage);
    size_t pl = std::strlen(prefix);
    if (sub.size() > pl && strncasecmp(sub.c_str(), prefix, pl) == 0) {
        const char* want = sub.c_str() + pl;
        for (uint32_t i = 0; i < v.valueCount; ++i) {
            // Each 8-byte pair holds the offsets of a name and its text, counted from the start of
            // the block. Both must lie inside it and be terminated there, or the search stops and
            // reports not found.
            uint32_t n = Rd32(p + sizeof v + 8 * size_t(i)), t = Rd32(p + sizeof v + 8 * size_t(i) + 4);
            if (n >= v.size || t >= v.size || !std::memchr(p + n, 0, v.size - n) || !std::memchr(p + t, 0, v.size - t))
                break;
            if (strcasecmp(reinterpret_cast<const char*>(p + n), want) == 0)
                return answer(p + t, UINT(std::strlen(reinterpret_cast<const char*>(p + t)) + 1));
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

// ---------------------------------------------------------------------------
// The layer's own calls

HMODULE res::RegisterEmbeddedBundle(const char* name, const void* data, size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (size_t i = 0; i < s.embedded.size(); ++i)
        if (s.embedded[i].data == data && s.embedded[i].size == size)
            return reinterpret_cast<HMODULE>(kEmbeddedBase + 4 * i);
    // 0x00400000 handles at a step of 4 fill the 0x01000000 range that bundleOf recognizes.
    if (s.embedded.size() >= 0x00400000u) return nullptr;
    s.embedded.push_back({name ? name : "", data, size});
    return reinterpret_cast<HMODULE>(kEmbeddedBase + 4 * (s.embedded.size() - 1));
}

// Unlike the win32 call, this returns the full text without truncation. An empty string counts as
// missing, and out is left empty on failure.
bool res::LoadString(HMODULE module, UINT id, std::string& out) {
    out.clear();
    Entry e;
    if (id == 0 || id > 0xFFFF || !find(module, MAKEINTRESOURCE(id), RT_STRING, nullptr, &e) || e.size == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    out.assign(reinterpret_cast<const char*>(e.data), e.size);
    return true;
}

std::vector<std::pair<UINT, std::string>> res::ListStrings(HMODULE module) {
    std::vector<std::pair<UINT, std::string>> out;
    const Bundle* b = bundleOf(module);
    if (!b) return out;
    for (uint32_t i = 0; i < b->count(); ++i) {
        Entry e = b->At(i);
        // Entries named by text are skipped because the result is keyed by number. Empty strings
        // are listed here although LoadString reports them as missing.
        if (e.type == kString && !(e.name & kStringRef))
            out.push_back({e.name, std::string(reinterpret_cast<const char*>(e.data), e.size)});
    }
    return out;
}

namespace {
// Shared path of the typed getters: find locates the entry and sets the error code on failure,
// then decode fills the view. A null out fails before any lookup.
template <typename View, typename Decode>
bool view(HMODULE module, LPCSTR name, LPCSTR type, View* out, Decode decode) {
    const Bundle* b;
    Entry e;
    if (!out || !find(module, name, type, &b, &e)) return false;
    return decode(*b, e, out);
}
// Has the shape of the decoders so that view can call it. The result points into the bundle and
// owns nothing.
bool bytes(const Bundle&, const Entry& e, res::Bytes* out) {
    out->data = e.data;
    out->size = e.size;
    return true;
}
}  // namespace

bool res::GetDialog(HMODULE m, LPCSTR n, Dialog* o) { return view(m, n, RT_DIALOG, o, DecodeDialog); }
bool res::GetMenu(HMODULE m, LPCSTR n, Menu* o) { return view(m, n, RT_MENU, o, DecodeMenu); }
bool res::GetAccelerators(HMODULE m, LPCSTR n, Accelerators* o) {
    return view(m, n, RT_ACCELERATOR, o, DecodeAccelerators);
}
bool res::GetToolbar(HMODULE m, LPCSTR n, Toolbar* o) { return view(m, n, RT_TOOLBAR, o, DecodeToolbar); }
bool res::GetDib(HMODULE m, LPCSTR n, Dib* o) { return view(m, n, RT_BITMAP, o, DecodeDib); }
bool res::GetIconGroup(HMODULE m, LPCSTR n, IconGroup* o) { return view(m, n, RT_GROUP_ICON, o, DecodeIconGroup); }
bool res::GetCursorGroup(HMODULE m, LPCSTR n, CursorGroup* o) {
    return view(m, n, RT_GROUP_CURSOR, o, DecodeIconGroup);
}
// "WAVE" is a text type, so keyFrom matches it by name rather than by a numeric id.
bool res::GetWave(HMODULE m, LPCSTR n, Wave* o) { return view(m, n, "WAVE", o, bytes); }
bool res::GetData(HMODULE m, LPCSTR n, LPCSTR t, Data* o) { return view(m, n, t ? t : RT_RCDATA, o, bytes); }
