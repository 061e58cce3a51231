// The attendant's line records written from the switch configuration. The
// records are keys of the host's registry store, one value per property named
// by its tag in eight hex digits, exactly as the host writes them.
#include "lines.h"

#include <server/switch_config.h>
#include <Util.h>

#include <windows.h>

#include <cstdio>
#include <map>

namespace ntxsetup {

namespace {

// Turns the telephony switch's configured lines into line records and brings the stored records of
// the default attendant in line with them. SwitchLineRecords picks the usable lines;
// InstallLineRecords reads what is stored, merges it with the new list in memory and touches the
// store only when something differs or the caller forces it. Reading goes through StoredIds and
// ReadRecord, changing through RemoveRecord and WriteRecord. A failed write or removal is added to
// the shared LineInstallResult and the remaining records are still processed.
const char kAttendant[] = "Software\\NorvelTelvix\\Host\\Attendants\\Default";

// Property tags of a line record and the values they become.
const char kName[] = "04010004";     // RD_LINE_NAME, string
const char kActive[] = "04020003";   // RD_LINE_ACTIVE, BOOL as a DWORD
const char kCaps[] = "04040002";     // RD_LINE_CAPS
const char kDevCaps[] = "04050002";  // RD_LINE_DEV_CAPS
const char kRings[] = "04060002";    // RD_LINE_RINGS

constexpr uint32_t kAutomatedVoice = 0x08, kDataModem = 0x10, kG3Fax = 0x20;

// Closes its key at the end of the scope, so the early returns below need no cleanup; a NULL
// handle means nothing was opened. It must not be copied, because both copies would close the same
// handle.
struct Key {
    HKEY h = NULL;
    ~Key() {
        if (h) ::RegCloseKey(h);
    }
};

// Leaves *out untouched unless a four-byte REG_DWORD was read, so a caller sets its default before
// the call.
bool ReadDword(HKEY key, const char* name, uint32_t* out) {
    DWORD v = 0, type = 0, cb = sizeof v;
    if (::RegQueryValueEx(key, name, NULL, &type, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD || cb != sizeof v)
        return false;
    *out = v;
    return true;
}

std::string ReadString(HKEY key, const char* name) {
    char buf[261] = "";
    // The query may fill at most 260 bytes, which keeps the last byte of buf for the terminator
    // set below; stored string data need not end in a null. A longer value or another type gives
    // an empty string.
    DWORD type = 0, cb = sizeof buf - 1;
    if (::RegQueryValueEx(key, name, NULL, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS ||
        type != REG_SZ)
        return "";
    buf[cb < sizeof buf ? cb : sizeof buf - 1] = 0;
    return buf;
}

std::vector<std::string> StoredIds() {
    std::vector<std::string> ids;
    Key k;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAttendant, 0, KEY_READ, &k.h) != ERROR_SUCCESS) return ids;
    for (DWORD i = 0;; ++i) {
        char name[261];
        // Reset on each pass, because RegEnumKeyEx replaces the buffer size with the length of the
        // name it returned.
        DWORD cch = sizeof name;
        LONG rc = ::RegEnumKeyEx(k.h, i, name, &cch, NULL, NULL, NULL, NULL);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // A name too long for the buffer is skipped and the enumeration goes on with the next
        // index; another error ends it with the ids found so far.
        if (rc == ERROR_SUCCESS) ids.emplace_back(name);
        else if (rc != ERROR_MORE_DATA) break;
    }
    return ids;
}

// A stored record, when its line key can be opened; unreadable values come
// back as 0 / empty, as the host's readers fail them.
bool ReadRecord(const std::string& id, LineRecord* r) {
    Key k;
    std::string path = std::string(kAttendant) + "\\" + id;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return false;
    unsigned parsed = 0;
    // The id comes from the key's name alone: "0000001F" gives 31, and a name that does not start
    // with hex digits leaves 0.
    std::sscanf(id.c_str(), "%8X", &parsed);
    r->permanentId = parsed;
    uint32_t active = 0;
    r->foundCaps = r->caps = r->rings = 0;
    ReadDword(k.h, kDevCaps, &r->foundCaps);
    ReadDword(k.h, kCaps, &r->caps);
    // A missing or mistyped flag reads as inactive, although a new LineRecord starts out active.
    r->active = ReadDword(k.h, kActive, &active) && active != 0;
    ReadDword(k.h, kRings, &r->rings);
    r->name = ReadString(k.h, kName);
    return true;
}

void Fail(LineInstallResult* res, const std::string& what, LONG rc) {
    ++res->failures;
    res->messages += what + " (error " + std::to_string(rc) + ")\n";
}

void WriteRecord(const LineRecord& r, LineInstallResult* res) {
    Key k;
    std::string path = std::string(kAttendant) + "\\" + r.Id();
    // Opens the key if it exists already and keeps its other values; only the five values below
    // are replaced.
    LONG rc = ::RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               NULL, &k.h, NULL);
    if (rc != ERROR_SUCCESS) return Fail(res, "cannot create HKLM\\" + path, rc);
    auto dword = [&](const char* name, DWORD v) {
        LONG e = ::RegSetValueEx(k.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        if (e != ERROR_SUCCESS) Fail(res, "cannot write line " + r.Id() + " value " + name, e);
    };
    dword(kDevCaps, r.foundCaps);
    dword(kCaps, r.caps);
    dword(kActive, r.active ? 1 : 0);
    dword(kRings, r.rings & 0xFFFF);
    // 259 characters and the terminator make the 260 bytes that ReadString can take back.
    std::string name = r.name.substr(0, 259);
    rc = ::RegSetValueEx(k.h, kName, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                         static_cast<DWORD>(name.size() + 1));
    if (rc != ERROR_SUCCESS) Fail(res, "cannot write line " + r.Id() + " name", rc);
}

void RemoveRecord(const std::string& id, LineInstallResult* res) {
    std::string path = std::string(kAttendant) + "\\" + id;
    LONG rc = ::RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
    // A key that is already gone is the wanted result and does not count as a failure.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) Fail(res, "cannot remove HKLM\\" + path, rc);
}

}  // namespace

std::string LineRecord::Id() const {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%08X", static_cast<unsigned>(permanentId));
    return sz;
}

bool SwitchLineRecords(std::vector<LineRecord>* out, std::string* error) {
    out->clear();
    ntx::tapi::SwitchConfig cfg;
    if (!ntx::tapi::LoadSwitchConfig(&cfg, error)) return false;
    for (const auto& l : cfg.lines) {
        // The switch gives every line a voice bearer.
        uint32_t modes = l.mediaModes & (kAutomatedVoice | kDataModem | kG3Fax);
        // The mask drops the other mode bits first: media modes 0x14 leave 0x10 and the line goes
        // on, while 0x04 alone leaves 0 and the line is skipped.
        if (!modes) continue;
        uint32_t caps = GetDevCaps(modes);
        if (!caps) continue;
        LineRecord r;
        r.permanentId = l.permanentId;
        r.foundCaps = r.caps = caps;
        r.name = l.name;
        out->push_back(r);
    }
    return true;
}

bool ReadLineRecords(std::vector<LineRecord>* out) {
    out->clear();
    Key k;
    // Opened only to tell a missing attendant (false) from one without lines (true and an empty
    // list); StoredIds returns an empty list for both.
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAttendant, 0, KEY_READ, &k.h) != ERROR_SUCCESS) return false;
    for (const auto& id : StoredIds()) {
        LineRecord r;
        if (ReadRecord(id, &r)) out->push_back(r);
    }
    return true;
}

LineInstallResult InstallLineRecords(const std::vector<LineRecord>& lines, bool force) {
    LineInstallResult res;
    std::vector<std::string> stored = StoredIds();
    std::map<std::string, bool> keep;
    std::vector<LineRecord> records;
    bool changed = force;
    for (const auto& l : lines) {
        LineRecord r = l;
        LineRecord old;
        keep[r.Id()] = true;
        // With force the stored record is not even read, so the configured caps, active flag and
        // rings fall back to those of the given line.
        if (force || !ReadRecord(r.Id(), &old)) {
            ++res.added;
            changed = true;
        } else {
            r.caps = old.caps;
            r.active = old.active;
            r.rings = old.rings & 0xFFFF;
            // Only the found caps and the name come from the switch, so only they can make a
            // stored line stale; a changed active flag or ring count does not trigger a write.
            if (old.foundCaps != l.foundCaps || old.name != l.name) {
                ++res.refreshed;
                changed = true;
            }
        }
        records.push_back(r);
    }
    std::vector<std::string> gone;
    for (const auto& id : stored)
        if (!keep.count(id)) gone.push_back(id);
    if (!changed && gone.empty() && stored.size() == records.size()) return res;
    for (const auto& id : gone) {
        RemoveRecord(id, &res);
        ++res.removed;
    }
    // Once anything differs all records are written, including the unchanged ones, which carry the
    // stored settings merged in above.
    for (const auto& r : records) WriteRecord(r, &res);
    res.written = true;
    return res;
}

}  // namespace ntxsetup
