// Wave devices of the telephony server's lines and phones, over the
// telephony client's audio streams.
#pragma once

#include "ntx_mm_ext.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ntx::mm {

// One device of the server, in the server's order (lines, then phones):
// wave id kFirstTelephonyWaveId + position in the list.
struct TelephonyWaveDevice {
    std::string name;  // "<line name> modem", "<line name> handset"
    bool phone = false;
    unsigned index = 0;  // the line's or the phone's index on the server
    bool present = true;  // false: a removed device (a hole in the ids)
};

// A provider whose device list comes from `list` (asked on every count).
std::shared_ptr<WaveProvider> MakeTelephonyWaveProvider(std::function<std::vector<TelephonyWaveDevice>()> list);

}  // namespace ntx::mm
