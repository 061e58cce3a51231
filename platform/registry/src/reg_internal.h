// Inside the registry layer: what a key handle names, and the helpers shared
// by the API and the text format.
#pragma once

#include "reg_store.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ntx::reg {

// HKCR is this key of HKLM.
inline constexpr const char* kClassesPath = "Software\\Classes";

// Where the last enumeration call on a handle stopped, so that asking for
// the next index costs one index step instead of a walk from the first. It
// is used only while nothing in the hive changed (same connection, same
// data version); otherwise the index is counted from the start.
struct EnumCursor {
    std::mutex mu;
    struct Pos {
        uint64_t conn = 0;
        unsigned version = 0;
        DWORD index = 0;
        std::string name;  // subkeys: the name at `index`
        int64_t seq = 0;   // values: the seq at `index`
        bool valid = false;
    };
    Pos keys, values;
};

struct KeyRef {
    std::shared_ptr<Hive> hive;
    int64_t id = 0;
    DWORD access = 0;
    bool predefined = false;
    bool classesRoot = false;
    std::string path;  // inside the hive, as opened (matched by fault globs)
    std::shared_ptr<EnumCursor> cursor;  // opened handles only
};

// What `h` names: a predefined root or an open handle. 6 for anything else.
LONG LookupKey(HKEY h, KeyRef* out);

// The key row a call works on. HKCR's base key is made when `create` is set
// and answers 2 otherwise when missing; a deleted key answers 1018.
LONG ResolveKey(Conn& c, const KeyRef& ref, bool create, int64_t* id);

// The code an installed fault makes this call fail with, or 0.
LONG InjectedFault(const char* function, HiveId hive, std::string_view keyPath, const char* value);

// Joins a handle's path and a subkey path for fault matching.
std::string JoinPath(const std::string& base, const char* sub);

}  // namespace ntx::reg
