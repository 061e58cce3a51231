// The attendant's line records for the lines of the simulated switch: what the
// phone program's line check writes on a single-machine system at its first
// run, written by the installation until that program exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntxsetup {

// One record of the host's store, "Attendants\Default\<id>".
struct LineRecord {
    uint32_t permanentId = 0;
    uint32_t foundCaps = 0;  // RD_LINE_DEV_CAPS: what the line can do
    uint32_t caps = 0;       // RD_LINE_CAPS: what the attendant is to do on it (0: not configured)
    std::string name;        // RD_LINE_NAME
    bool active = true;      // RD_LINE_ACTIVE
    uint32_t rings = 0;      // RD_LINE_RINGS (16 bits)
    std::string Id() const;  // "%08X" of the permanent id
};

// The lines of the switch configuration (HKLM "Software\NorvelTelvix\Telephony",
// the embedded default when absent) that the attendant can use: voice bearer,
// one of automated voice, data modem or G3 fax, and a capability for those
// modes. Each comes as a new record (found caps = caps, active, no rings).
// false with the switch's own message when its configuration is invalid.
bool SwitchLineRecords(std::vector<LineRecord>* out, std::string* error);

struct LineInstallResult {
    int added = 0, refreshed = 0, removed = 0;
    bool written = false;  // false: the store already held exactly these lines
    int failures = 0;
    std::string messages;  // one line per failure
};

// Brings the store's records of attendant "Default" in line with `lines`: a
// line the store lacks is added as given; a stored line keeps its configured
// caps, active flag and rings (low 16 bits) and takes the found caps of the
// machine; stored lines the machine no longer has are removed. When nothing
// differs nothing is written. `force` rewrites every line as new.
LineInstallResult InstallLineRecords(const std::vector<LineRecord>& lines, bool force);

// Reads the stored records of "Default" (ids in store order); false when there
// is no attendant "Default".
bool ReadLineRecords(std::vector<LineRecord>* out);

}  // namespace ntxsetup
