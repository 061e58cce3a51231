// Configuration of the simulated switch, read from HKLM
// "Software\NorvelTelvix\Telephony" (absent: the embedded default).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ntx::tapi {

struct LineConfig {
    std::string name;
    std::string number;
    uint32_t permanentId = 0;
    uint32_t mediaModes = 0x3E;
    bool modem = true;
    // 0 none, 1 handset, 2 handset and speaker, 3 handset, speaker and headset.
    int phone = 0;
    uint32_t devCapFlags = 0x1C0;
    uint32_t maxCalls = 1;
    std::string providerInfo = "NTX Simulated Switch";
    std::string switchInfo = "NTX Switch 1.0";
};

struct SwitchConfig {
    uint32_t ringPeriodMs = 6000;
    uint32_t ringCountBase = 1;
    uint32_t maxRings = 10;
    uint32_t hangupToneMs = 4000;
    uint32_t idleAfterDisconnectMs = 60000;
    uint32_t answerRings = 2;
    uint32_t noAnswerMs = 60000;
    bool logDigits = false;
    // ModemAudioPace 1: a line modem in audio mode gets its next frame as soon
    // as its port wrote the last one (tests: fax audio as fast as the
    // programs run, never a frame the program was too slow for); 0: the clock.
    bool modemPaced = false;
    std::vector<LineConfig> lines;
    // Module names per media mode key ("unknown", "interactivevoice", ...).
    std::map<std::string, std::vector<std::string>> priority;
    // Location.
    std::string locationName = "Default Location";
    uint32_t countryCode = 1;
    std::string areaCode = "555";
    std::string longDistance = "1";
    std::string international = "011";
    std::string cancelCallWaiting = "*70,";
    bool callWaiting = false;
};

SwitchConfig DefaultSwitchConfig();
// Reads the registry over the defaults. false with a message naming the
// offending value when one is out of range or malformed.
bool LoadSwitchConfig(SwitchConfig* cfg, std::string* error);

// A name that may become a registry key or reach a log: 1..64 printable
// characters without '\', '/', ".." or control characters.
bool ValidName(const std::string& s);
// Caller id: up to 32 characters of 0-9 * # +; caller name: up to 64 printable.
bool ValidCallerId(const std::string& s);
bool ValidCallerName(const std::string& s);

}  // namespace ntx::tapi
