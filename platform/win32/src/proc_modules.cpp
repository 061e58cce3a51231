// Modules: the process module, modules served by providers of the layers, and
// shared objects from the suite's own library folders. Libraries are never
// unloaded (a pointer into one stays valid for the life of the process).
#include "ntx_handles.h"
#include "ntx_process_ext.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Module handle values: their own small table of 32-bit values.
constexpr uintptr_t kProcessModule = 0x00400000u;
// The first module gets 0x10000004. The base itself names no module, and the process module's
// value lies below it, so the range test in lookup turns both away.
constexpr uintptr_t kModuleBase = 0x10000000u;

// One loaded module. Either provider or so is set, and GetProcAddress picks its way of looking up
// by that. The shared pointer keeps a provider alive after it has been unregistered.
struct Module {
    std::string key;   // normalised name (providers) or path (shared objects)
    std::string path;  // GetModuleFileName's answer
    std::shared_ptr<NtxModuleProvider> provider;
    void* so = nullptr;
    // May fall back to 0 while the entry stays in the table: GetModuleHandle then skips it, but
    // its handle still resolves in lookup.
    unsigned refs = 0;
};

// The lock guards both containers. Handles are computed from positions, so modules may only grow
// at the end; removing or reordering entries would make old handles name other modules.
struct ModuleTable {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<NtxModuleProvider>> providers;
    std::vector<Module> modules;  // index i has handle kModuleBase + 4 * (i + 1)
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string lastComponent(const std::string& name) {
    auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool endsWithNoCase(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// "C:\\X\\NTXRes.dll" and "ntxres" name the same provider module.
std::string providerKey(const std::string& name) {
    std::string base = lastComponent(name);
    if (endsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
    return lower(base);
}

// The first argument is ignored. Any type other than RSP_SIMPLE_SERVICE brings back the default
// action for the hang-up, and the setting holds for the whole process.
DWORD WINAPI registerServiceProcess(DWORD, DWORD type) {
    // A simple service outlives the session that started it: it ignores the
    // hang-up that ends a session's processes.
    std::signal(SIGHUP, type == RSP_SIMPLE_SERVICE ? SIG_IGN : SIG_DFL);
    return TRUE;
}

// Runs while the table is being built, before another thread can reach it, so it takes no lock.
void registerBuiltins(ModuleTable& t) {
    auto k32 = std::make_shared<NtxModuleProvider>();
    k32->path = "KERNEL32.DLL";
    k32->proc = [](const char* name) -> void* {
        // The Windows 95 platform alone has it; elsewhere the lookup gives 127.
        if (std::strcmp(name, "RegisterServiceProcess") == 0 && NtxIsWindows95Platform())
            return reinterpret_cast<void*>(&registerServiceProcess);
        return nullptr;
    };
    t.providers[providerKey("KERNEL32.DLL")] = k32;
}

// Built once on first use and never deleted, so handles still resolve while statics are destroyed
// at exit.
ModuleTable& table() {
    static ModuleTable* t = [] {
        auto* tb = new ModuleTable;
        registerBuiltins(*tb);
        return tb;
    }();
    return *t;
}

// "/x/lib/libNTXLink.so" answers to "NTXLink.dll" and "ntxlink".
std::string sharedObjectKey(const std::string& path) {
    std::string base = lower(lastComponent(path));
    if (endsWithNoCase(base, ".so")) base.resize(base.size() - 3);
    if (base.rfind("lib", 0) == 0) base = base.substr(3);
    return base;
}

// The inverse of the arithmetic in lookup and FreeLibrary; index 1 gives 0x10000008. The three
// must change together.
HMODULE handleOf(size_t index) { return reinterpret_cast<HMODULE>(kModuleBase + 4 * (index + 1)); }

// The module behind a handle value (a copy), false when it names none.
bool lookup(HMODULE h, Module* out) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // What passes is a multiple of 4 above the base, so at least base + 4, and the index below
    // cannot wrap around. 0x10000008 gives 8 / 4 - 1 = 1.
    if (v <= kModuleBase || (v & 3) != 0) return false;
    size_t index = (v - kModuleBase) / 4 - 1;
    ModuleTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (index >= t.modules.size()) return false;
    *out = t.modules[index];
    return true;
}

// A library is loaded only when nobody but its owner can change it: the file
// belongs to root or to this process's user and no group or other user may
// write it; its folder is writable by its owner alone, or carries the sticky
// bit (then nobody can replace a file they do not own, and the ownership test
// of the file stands).
bool trustedLibrary(const std::string& file, const std::string& folder) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (::stat(folder.c_str(), &st) != 0) return false;
    // A folder with mode 0755 passes, 0777 does not, and 1777 passes through its sticky bit.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives the current folder.
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------

BOOL NtxRegisterModuleProvider(const char* name, NtxModuleProvider provider) {
    // A name such as ".dll" or one that ends in a slash leaves an empty key and is refused as
    // well.
    if (!name || providerKey(name).empty()) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ModuleTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    std::string key = providerKey(name);
    // The first registration wins. "kernel32" is taken from the start by the built-in provider.
    if (t.providers.count(key)) {
        ntx::SetLastErrorInternal(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (provider.path.empty()) provider.path = name;
    t.providers[key] = std::make_shared<NtxModuleProvider>(std::move(provider));
    return TRUE;
}

// Only the name is removed: a later LoadLibrary no longer finds this provider under it.
BOOL NtxUnregisterModuleProvider(const char* name) {
    ModuleTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (!name || t.providers.erase(providerKey(name)) == 0) {
        ntx::SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // Loaded handles keep their provider alive and go on answering.
    return TRUE;
}

// Null stands for an unknown handle, for a shared object and for a provider without a context
// alike.
void* NtxModuleContext(HMODULE module) {
    Module m;
    if (!lookup(module, &m) || !m.provider) return nullptr;
    return m.provider->context;
}

// Returns an error code and leaves the last error to the caller; *path is written only when the
// result is 0. Any folder in the name is ignored at first: the last component is looked for in the
// suite's folders, and the name as given is tried only after that.
DWORD NtxFindLibrary(const char* name, std::string* path) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    std::string given(name);
    std::string base = lastComponent(given);
    std::vector<std::string> files;
    if (endsWithNoCase(base, ".dll")) {
        std::string stem = base.substr(0, base.size() - 4);
        // "NTXLink.dll" is looked for as libNTXLink.so and then NTXLink.so. The spelling is kept,
        // so on a case-sensitive file system it has to match the file.
        files = {"lib" + stem + ".so", stem + ".so"};
    } else if (endsWithNoCase(base, ".so")) {
        files = {base};
    } else {
        files = {"lib" + base + ".so", base + ".so"};
    }

    std::vector<std::string> folders;
    // The order of these folders is the order of the search: the first one that holds a matching
    // file decides.
    std::string libDir = NtxGetEnv("NTX_LIB_DIR");
    if (!libDir.empty()) folders.push_back(libDir);
    std::string exe = ntx::proc::ExecutablePath();
    if (!exe.empty()) {
        folders.push_back(parentOf(exe));
        folders.push_back(parentOf(exe) + "/../lib");
    }
    std::string install = ntx::proc::InstallFolder();
    if (!install.empty()) folders.push_back(install);

    for (auto folder : folders) {
        if (folder.empty() || folder[0] != '/') continue;  // never relative to the current folder
        char real[PATH_MAX];
        // Resolves ".." and links, so one folder reached by two spellings gives one path.
        // LoadLibrary compares that path to recognise a library it already has.
        if (::realpath(folder.c_str(), real)) folder = real;
        for (const auto& f : files) {
            std::string candidate = folder + "/" + f;
            if (!isRegularFile(candidate)) continue;
            if (!trustedLibrary(candidate, folder)) {
                std::fprintf(stderr, "ntx: refusing library %s: others can change it or its folder\n",
                             candidate.c_str());
                // A refused file ends the search; later folders are not tried in its place.
                return ERROR_ACCESS_DENIED;
            }
            *path = candidate;
            return 0;
        }
    }
    // A library that is not one of the suite's own, named with its folder.
    if (given.find('/') != std::string::npos && given[0] == '/' && isRegularFile(given)) {
        if (!trustedLibrary(given, parentOf(given))) {
            std::fprintf(stderr, "ntx: refusing library %s: others can change it or its folder\n", given.c_str());
            return ERROR_ACCESS_DENIED;
        }
        *path = given;
        return 0;
    }
    return ERROR_MOD_NOT_FOUND;
}

// Providers come before files, so a registered name hides a library of the same name. Loading a
// module again returns the same handle and raises its count.
HMODULE LoadLibrary(LPCSTR name) {
    if (!name || !*name) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ModuleTable& t = table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.providers.find(providerKey(name));
        if (it != t.providers.end()) {
            std::string key = "provider:" + it->first;
            for (size_t i = 0; i < t.modules.size(); ++i) {
                // The key alone is not enough: after a provider is unregistered and another takes
                // its name, the old entry has the same key but the old provider. The new one then
                // gets its own handle.
                if (t.modules[i].key == key && t.modules[i].provider == it->second) {
                    ++t.modules[i].refs;
                    return handleOf(i);
                }
            }
            Module m;
            m.key = key;
            m.path = it->second->path;
            m.provider = it->second;
            m.refs = 1;
            t.modules.push_back(std::move(m));
            return handleOf(t.modules.size() - 1);
        }
    }

    std::string path;
    DWORD rc = NtxFindLibrary(name, &path);
    if (rc != 0) {
        ntx::SetLastErrorInternal(rc);
        return nullptr;
    }
    // The file search ran without the lock. Looking through the list and adding to it happen under
    // one lock, so two threads that load the same path end up with one entry.
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 0; i < t.modules.size(); ++i) {
        if (t.modules[i].so && t.modules[i].key == path) {
            ++t.modules[i].refs;
            return handleOf(i);
        }
    }
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_NODELETE
    // keeps the library mapped.
    void* so = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    if (!so) {
        const char* err = ::dlerror();
        std::fprintf(stderr, "ntx: LoadLibrary(%s): %s\n", name, err ? err : "cannot load");
        ntx::SetLastErrorInternal(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    Module m;
    m.key = path;
    m.path = path;
    m.so = so;
    m.refs = 1;
    t.modules.push_back(std::move(m));
    return handleOf(t.modules.size() - 1);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!procName) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* sym = nullptr;
    // An ordinal travels as a small number in the pointer itself, so procName must not be read as
    // a string then. Ordinal 7 becomes the symbol "ntx_ordinal_7".
    bool byOrdinal = IS_INTRESOURCE(procName);
    WORD ordinal = static_cast<WORD>(reinterpret_cast<uintptr_t>(procName));
    std::string symbol = byOrdinal ? "ntx_ordinal_" + std::to_string(ordinal) : std::string(procName);

    if (reinterpret_cast<uintptr_t>(module) == kProcessModule || module == nullptr) {
        // A null file name opens the main program itself, and dlsym on that handle also searches
        // the libraries loaded with it. It is opened once and kept.
        static void* self = ::dlopen(nullptr, RTLD_NOW);
        sym = self ? ::dlsym(self, symbol.c_str()) : nullptr;
    } else {
        Module m;
        if (!lookup(module, &m)) {
            ntx::SetLastErrorInternal(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // The provider is called outside the table lock; the copy in m keeps it alive meanwhile. A
        // provider without the matching callback counts as a symbol not found.
        if (m.provider) {
            if (byOrdinal)
                sym = m.provider->ordinal ? m.provider->ordinal(ordinal) : nullptr;
            else
                sym = m.provider->proc ? m.provider->proc(procName) : nullptr;
        } else {
            sym = ::dlsym(m.so, symbol.c_str());
        }
    }
    if (!sym) {
        ntx::SetLastErrorInternal(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
    uintptr_t v = reinterpret_cast<uintptr_t>(module);
    if (v > kModuleBase && (v & 3) == 0) {
        size_t index = (v - kModuleBase) / 4 - 1;
        ModuleTable& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        // A count already at 0 is an error, so one call too many fails instead of wrapping the
        // unsigned counter. The process module's handle fails too, as it lies below the base.
        if (index < t.modules.size() && t.modules[index].refs > 0) {
            --t.modules[index].refs;  // the library itself stays mapped
            return TRUE;
        }
    }
    ntx::SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Finds only modules that are loaded now, and does not raise the count. A provider that is
// registered but was never loaded is not found.
HMODULE GetModuleHandle(LPCSTR name) {
    if (!name) return reinterpret_cast<HMODULE>(kProcessModule);
    ModuleTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    std::string key = providerKey(name);
    for (size_t i = 0; i < t.modules.size(); ++i) {
        const Module& m = t.modules[i];
        if (m.refs == 0) continue;
        if (m.provider ? m.key == "provider:" + key : sharedObjectKey(m.path) == key) return handleOf(i);
    }
    ntx::SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileName(HMODULE module, LPSTR buf, DWORD size) {
    std::string path;
    if (!module || reinterpret_cast<uintptr_t>(module) == kProcessModule) {
        path = ntx::proc::ExecutablePath();
    } else {
        Module m;
        if (!lookup(module, &m)) {
            ntx::SetLastErrorInternal(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m.path;
    }
    if (!buf || size == 0) {
        ntx::SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The closing zero needs room as well: a path of 10 characters fits a size of 11 and returns
    // 10. With a size of 10 it is cut to 9 characters and a zero, and the size itself is returned
    // along with the error.
    if (path.size() >= size) {
        std::memcpy(buf, path.data(), size - 1);
        buf[size - 1] = 0;
        ntx::SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}
