// The process's own environment block. It is copied from `environ` at first
// use and guarded by a lock; setenv is never called, since it races with
// getenv in other threads. Child processes get this block.
#include "ntx_process_ext.h"
#include "ntx_handles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

// Answers environment reads and writes from one in-memory list of NAME=value strings, which env()
// builds on the first call. Code that touches the list holds its mutex and hands out copies, so no
// caller keeps a pointer into it. GetEnvironmentVariable and ExpandEnvironmentStrings go through
// GetVar, which falls back to a match without case, while NtxGetEnv and NtxHasEnv want the exact
// name. Changes made to environ after that first call are not seen.
extern char** environ;

namespace ntx::proc {

namespace {

struct EnvBlock {
    std::mutex lock;
    std::vector<std::string> vars;  // NAME=value
    bool hadShow = false;
    WORD show = SW_SHOWDEFAULT;
};

EnvBlock& env() {
    // The initialiser of a function-local static runs once even if several threads arrive
    // together. The block is never deleted, so it can still be used while other statics are
    // destroyed at exit.
    static EnvBlock* block = [] {
        auto* b = new EnvBlock;
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            // The show state a parent of ours passed; it is for this process only.
            if (entry.rfind("NTX_SHOW=", 0) == 0) {
                char* end = nullptr;
                unsigned long v = std::strtoul(entry.c_str() + 9, &end, 10);
                // Only a complete decimal number in range counts; "", "3x" and larger values leave
                // the default. The entry stays out of the block in either case.
                if (end && *end == 0 && end != entry.c_str() + 9 && v <= SW_FORCEMINIMIZE) {
                    b->hadShow = true;
                    b->show = static_cast<WORD>(v);
                }
                continue;
            }
            b->vars.push_back(std::move(entry));
        }
        return b;
    }();
    return *block;
}

// The search starts at index 1: "PATH=/bin" gives "PATH" and "=C:=C:\dir" gives "=C:".
std::string nameOf(const std::string& entry) {
    // An entry such as "=C:" keeps its leading "=" as part of the name.
    auto eq = entry.find('=', 1);
    return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// Index of the variable: exact name first, then without case; -1 when none.
long findLocked(const std::vector<std::string>& vars, const std::string& name) {
    // The caller holds the lock. The exact pass runs over the whole list first, so with both
    // "Path" and "PATH" present each is found by its own spelling.
    for (size_t i = 0; i < vars.size(); ++i)
        if (nameOf(vars[i]) == name) return static_cast<long>(i);
    for (size_t i = 0; i < vars.size(); ++i)
        if (strcasecmp(nameOf(vars[i]).c_str(), name.c_str()) == 0) return static_cast<long>(i);
    return -1;
}

// An "=" is allowed only as the first character; further on it would move the border between name
// and value.
bool validName(const char* name) { return name && *name && std::strchr(name + 1, '=') == nullptr; }

}  // namespace

bool GetVar(const std::string& name, std::string* value) {
    EnvBlock& b = env();
    std::lock_guard<std::mutex> g(b.lock);
    long i = findLocked(b.vars, name);
    if (i < 0) return false;
    const std::string& e = b.vars[static_cast<size_t>(i)];
    if (value) *value = e.substr(nameOf(e).size() + 1);
    return true;
}

std::vector<std::string> Block() {
    EnvBlock& b = env();
    std::lock_guard<std::mutex> g(b.lock);
    return b.vars;
}

// Always writes *show, which must not be null; the result tells whether a parent's value or the
// default was written.
bool StartupShow(WORD* show) {
    EnvBlock& b = env();
    std::lock_guard<std::mutex> g(b.lock);
    *show = b.show;
    return b.hadShow;
}

}  // namespace ntx::proc

using namespace ntx::proc;

std::vector<std::string> NtxEnvironmentBlock() { return Block(); }

// Gives an empty string both for a missing variable and for an empty one; NtxHasEnv tells them
// apart.
std::string NtxGetEnv(const char* name) {
    std::string v;
    if (!name) return v;
    EnvBlock& b = env();
    std::lock_guard<std::mutex> g(b.lock);
    for (const auto& e : b.vars)
        if (nameOf(e) == name) return e.substr(std::strlen(name) + 1);
    return v;
}

bool NtxHasEnv(const char* name) {
    if (!name) return false;
    EnvBlock& b = env();
    std::lock_guard<std::mutex> g(b.lock);
    for (const auto& e : b.vars)
        if (nameOf(e) == name) return true;
    return false;
}

DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!validName(lpName)) {
        ntx::SetLastErrorInternal(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::string value;
    if (!GetVar(lpName, &value)) {
        ntx::SetLastErrorInternal(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    DWORD len = static_cast<DWORD>(value.size());
    // Success returns the length without the zero, so a result of nSize or more means too small.
    // For "abc", a buffer of 4 gives 3 and a buffer of 3 gives 4.
    if (!lpBuffer || nSize < len + 1) return len + 1;  // the size needed, zero included
    std::memcpy(lpBuffer, value.c_str(), len + 1);
    return len;
}

BOOL SetEnvironmentVariable(LPCSTR lpName, LPCSTR lpValue) {
    if (!validName(lpName)) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EnvBlock& b = env();
    std::lock_guard<std::mutex> g(b.lock);
    long i = findLocked(b.vars, lpName);
    // A null value deletes the variable, while an empty string stores it as "NAME=".
    if (!lpValue) {
        if (i < 0) {
            ntx::SetLastErrorInternal(ERROR_ENVVAR_NOT_FOUND);
            return FALSE;
        }
        b.vars.erase(b.vars.begin() + i);
        return TRUE;
    }
    if (i >= 0) {
        // Replacing a variable found without case keeps its own spelling.
        std::string& e = b.vars[static_cast<size_t>(i)];
        e = nameOf(e) + "=" + lpValue;
    } else {
        b.vars.push_back(std::string(lpName) + "=" + lpValue);
    }
    return TRUE;
}

// Works on a snapshot, so later changes do not show in it. The caller owns the result and gives it
// to FreeEnvironmentStrings. "A=1" and "B=2" take 4 + 4 + 1 = 9 bytes.
LPSTR GetEnvironmentStrings() {
    std::vector<std::string> vars = Block();
    size_t total = 1;
    for (const auto& v : vars) total += v.size() + 1;
    // An empty block still ends in two zeros.
    if (vars.empty()) total = 2;
    char* block = static_cast<char*>(std::malloc(total));
    if (!block) {
        ntx::SetLastErrorInternal(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    char* p = block;
    for (const auto& v : vars) {
        std::memcpy(p, v.c_str(), v.size() + 1);
        p += v.size() + 1;
    }
    *p = 0;
    if (vars.empty()) p[1] = 0;
    return block;
}

BOOL FreeEnvironmentStrings(LPSTR block) {
    std::free(block);
    return TRUE;
}

DWORD ExpandEnvironmentStrings(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    const char* p = lpSrc;
    while (*p) {
        if (*p == '%') {
            const char* close = std::strchr(p + 1, '%');
            // In "%%" there is no name between the signs, so the first one is copied as plain
            // text.
            if (close && close > p + 1) {
                std::string name(p + 1, close);
                std::string value;
                if (GetVar(name, &value)) {
                    out += value;
                    p = close + 1;
                    continue;
                }
                // Unknown names stay as written; the closing "%" may open the next one.
                out.append(p, close);
                p = close;
                continue;
            }
        }
        out += *p++;
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    // A buffer that is too small gets an empty string, not a cut one; the size needed is returned
    // either way.
    if (lpDst && nSize >= needed) {
        std::memcpy(lpDst, out.c_str(), needed);
    } else if (lpDst && nSize > 0) {
        lpDst[0] = 0;
    }
    return needed;
}
