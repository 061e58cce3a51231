// Test controls of the file family: fault injection and the backslash count.
#include "ntx_files_ext.h"
#include "ntx_handles.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Lets tests make file functions fail on demand and count paths that hold a backslash.
// NtxFaultInject stores rules under a lock, and file functions ask NtxFaultHit before the real
// work; a hit sets the last error and uses up one count. An atomic flag mirrors whether rules
// exist, so calls without any rule skip the lock.
struct FaultRule {
    std::string function;
    std::string pattern;  // empty: any name
    DWORD error;
    int count;  // < 0: until cleared
};

std::mutex faultLock;
std::vector<FaultRule>& faultRules() {
    static auto* rules = new std::vector<FaultRule>;
    return *rules;
}
std::atomic<bool> anyFaults{false};

std::atomic<DWORD> backslashCount{0};

}  // namespace

// A rule for the same function and pattern is replaced, not added to; a count of 0 just removes
// it. Null and "*" both become the empty pattern.
void NtxFaultInject(const char* function, const char* pattern, DWORD error, int count) {
    if (!function) return;
    std::string pat = (pattern && std::strcmp(pattern, "*") != 0) ? pattern : "";
    std::lock_guard<std::mutex> g(faultLock);
    auto& rules = faultRules();
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (strcasecmp(it->function.c_str(), function) == 0 && it->pattern == pat) {
            rules.erase(it);
            break;
        }
    }
    if (count != 0) rules.push_back({function, pat, error, count});
    anyFaults = !rules.empty();
}

void NtxFaultClear() {
    std::lock_guard<std::mutex> g(faultLock);
    faultRules().clear();
    anyFaults = false;
}

// The first match in order of insertion wins. With count 2, two calls fail and the third finds no
// rule.
BOOL NtxFaultHit(const char* function, const char* name) {
    if (!anyFaults.load(std::memory_order_relaxed) || !function) return FALSE;
    std::lock_guard<std::mutex> g(faultLock);
    auto& rules = faultRules();
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (strcasecmp(it->function.c_str(), function) != 0) continue;
        // A rule with a pattern cannot match a call without a name.
        if (!it->pattern.empty() && (!name || ::fnmatch(it->pattern.c_str(), name, 0) != 0)) continue;
        // Copied before the erase below, which would leave the iterator invalid.
        DWORD err = it->error;
        if (it->count > 0 && --it->count == 0) rules.erase(it);
        anyFaults = !rules.empty();
        SetLastError(err);
        return TRUE;
    }
    return FALSE;
}

DWORD NtxBackslashPathCount() { return backslashCount.load(); }

void NtxBackslashPathReset() { backslashCount = 0; }

namespace ntx {

void NotePath(const char* path) {
    if (path && std::strchr(path, '\\')) {
        ++backslashCount;
        std::fprintf(stderr, "ntx: path with a backslash: %s\n", path);
    }
}

}  // namespace ntx
