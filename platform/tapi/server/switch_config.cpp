/*
 * Builds the switch's settings from built-in defaults and the registry, and checks names and
 * numbers. LoadSwitchConfig starts from DefaultSwitchConfig, overrides single values found under
 * the root key and, if LineCount is present, replaces the line list with generated lines that each
 * LineN subkey may adjust. The priority lists come from the defaults alone. A rejected value stops
 * loading with a reason, and *cfg may then be partly changed.
 */
#include "switch_config.h"

#include "windows.h"
#include "winreg.h"

#include <cctype>

namespace ntx::tapi {

SwitchConfig DefaultSwitchConfig() {
    SwitchConfig c;
    LineConfig l1;
    l1.name = "NTX Line 1";
    l1.number = "5550101";
    l1.permanentId = 0x00010001;
    l1.phone = 2;
    // The second line starts as a copy, so a setting not replaced below is shared with the first.
    LineConfig l2 = l1;
    l2.name = "NTX Line 2";
    l2.number = "5550102";
    l2.permanentId = 0x00010002;
    l2.phone = 0;
    c.lines = {l1, l2};
    c.priority["unknown"] = {"NTXATTN", "NTXDIAL", "NTXDATA"};
    c.priority["interactivevoice"] = {"NTXDIAL"};
    c.priority["automatedvoice"] = {"NTXATTN"};
    c.priority["datamodem"] = {"NTXDATA", "NTXATTN"};
    c.priority["g3fax"] = {"NTXATTN"};
    c.priority["requestmakecall"] = {"NTXDIAL"};
    return c;
}

// The limit of 64 counts bytes, and bytes from 0x80 up pass. "a.b" is accepted, "a..b" is not.
bool ValidName(const std::string& s) {
    if (s.empty() || s.size() > 64 || s.find("..") != std::string::npos) return false;
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7F || ch == '\\' || ch == '/') return false;
    return true;
}

// An empty string passes, so a caller that needs a number must test for that itself, as
// LoadSwitchConfig does.
bool ValidCallerId(const std::string& s) {
    if (s.size() > 32) return false;
    for (char ch : s)
        if (!isdigit((unsigned char)ch) && ch != '*' && ch != '#' && ch != '+') return false;
    return true;
}

bool ValidCallerName(const std::string& s) {
    if (s.size() > 64) return false;
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

namespace {

const char* kRoot = "Software\\NorvelTelvix\\Telephony";

// Closes the key on every way out of a scope, including the many early error returns below.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// 0 when absent, 1 when read, -1 when present with the wrong type or size.
int ReadDword(HKEY k, const char* name, uint32_t* out) {
    // `out` is written only when 1 is returned, so an absent value leaves the caller's default in
    // place.
    DWORD type = 0, v = 0, size = sizeof(v);
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    if (rc == ERROR_FILE_NOT_FOUND) return 0;
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(v)) return -1;
    *out = v;
    return 1;
}

int ReadString(HKEY k, const char* name, std::string* out) {
    char buf[512];
    DWORD type = 0, size = sizeof(buf);
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc == ERROR_FILE_NOT_FOUND) return 0;
    if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return -1;
    // Registry strings may be stored without their ending zero, so one is put after the data, or
    // over the last byte when the buffer is full. Data longer than 512 bytes makes the query fail
    // and gives -1.
    buf[size < sizeof(buf) ? size : sizeof(buf) - 1] = 0;
    *out = buf;
    return 1;
}

}  // namespace

bool LoadSwitchConfig(SwitchConfig* cfg, std::string* error) {
    *cfg = DefaultSwitchConfig();
    Key root;
    // A root key that cannot be opened is not an error: the defaults stand.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRoot, 0, KEY_READ, &root.h) != ERROR_SUCCESS) return true;

    struct DwordSetting {
        const char* name;
        uint32_t* field;
        uint32_t lo, hi;
    } dwords[] = {
        {"RingPeriodMs", &cfg->ringPeriodMs, 10, 60000},
        {"RingCountBase", &cfg->ringCountBase, 0, 1},
        {"MaxRings", &cfg->maxRings, 1, 1000},
        {"HangupToneMs", &cfg->hangupToneMs, 0, 60000},
        {"IdleAfterDisconnectMs", &cfg->idleAfterDisconnectMs, 0, 3600000},
        {"AnswerRings", &cfg->answerRings, 0, 100},
        {"NoAnswerMs", &cfg->noAnswerMs, 10, 3600000},
    };
    // The bounds are inclusive and apply only to values that are present. A RingPeriodMs of 10 is
    // taken; 9 stops the load with a message naming the range.
    for (auto& d : dwords) {
        uint32_t v = 0;
        int r = ReadDword(root.h, d.name, &v);
        if (r < 0 || (r > 0 && (v < d.lo || v > d.hi))) {
            *error = std::string("telephony setting ") + d.name + " must be a number from " + std::to_string(d.lo) +
                     " to " + std::to_string(d.hi);
            return false;
        }
        if (r > 0) *d.field = v;
    }
    uint32_t logDigits = 0;
    if (ReadDword(root.h, "LogDigits", &logDigits) > 0) cfg->logDigits = logDigits != 0;
    uint32_t pace = 0;
    int pr = ReadDword(root.h, "ModemAudioPace", &pace);
    if (pr < 0 || (pr > 0 && pace > 1)) {
        *error = "telephony setting ModemAudioPace must be 0 (the clock) or 1 (the modem's port)";
        return false;
    }
    // An absent value leaves pace at 0, so modemPaced becomes false whatever the default was.
    cfg->modemPaced = pace == 1;

    uint32_t count = 0;
    int rc = ReadDword(root.h, "LineCount", &count);
    if (rc < 0 || count > 256) {
        *error = "telephony setting LineCount must be a number from 0 to 256";
        return false;
    }
    // Without LineCount the two default lines stay and no LineN subkey is read. A LineCount of 0
    // goes on instead and leaves the switch with no lines.
    if (rc == 0) return true;
    cfg->lines.clear();
    for (uint32_t i = 1; i <= count; ++i) {
        LineConfig l;
        l.name = "NTX Line " + std::to_string(i);
        l.number = "55501" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        l.permanentId = 0x00010000 + i;
        std::string keyName = std::string(kRoot) + "\\Line" + std::to_string(i);
        Key k;
        // A line without its own subkey keeps the generated name, number and id, and the other
        // defaults of LineConfig.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &k.h) == ERROR_SUCCESS) {
            std::string where = "telephony line " + std::to_string(i) + ": ";
            // Once the subkey exists, these are the values for an absent Phone or Modem: no phone,
            // but a modem.
            uint32_t phone = 0, modem = 1;
            if (ReadString(k.h, "Name", &l.name) < 0 || !ValidName(l.name)) {
                *error = where + "Name must be 1 to 64 printable characters without \\, / or ..";
                return false;
            }
            if (ReadString(k.h, "Number", &l.number) < 0 || l.number.empty() || !ValidCallerId(l.number)) {
                *error = where + "Number must be up to 32 digits";
                return false;
            }
            // The mask refuses bit 0 and all bits above 0x4000, and a mask of 0 is refused too:
            // 0x12 passes, 0x1 and 0x8000 do not. The test also covers the default when MediaModes
            // is absent.
            if (ReadDword(k.h, "PermanentId", &l.permanentId) < 0 ||
                ReadDword(k.h, "MediaModes", &l.mediaModes) < 0 || (l.mediaModes & ~0x7FFEu) ||
                !l.mediaModes) {
                *error = where + "PermanentId and MediaModes must be numbers (media bits 0x2 to 0x4000)";
                return false;
            }
            if (ReadDword(k.h, "Phone", &phone) < 0 || phone > 3) {
                *error = where + "Phone must be 0 (none) to 3 (handset, speaker and headset)";
                return false;
            }
            if (ReadDword(k.h, "Modem", &modem) < 0 || ReadDword(k.h, "DevCapFlags", &l.devCapFlags) < 0 ||
                ReadDword(k.h, "MaxCalls", &l.maxCalls) < 0 || l.maxCalls < 1 || l.maxCalls > 2) {
                *error = where + "Modem, DevCapFlags and MaxCalls (1 or 2) must be numbers";
                return false;
            }
            l.phone = int(phone);
            l.modem = modem != 0;
        }
        cfg->lines.push_back(l);
    }
    return true;
}

}  // namespace ntx::tapi
