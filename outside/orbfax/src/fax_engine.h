// The fax engine behind the library's entry points: the configuration
// block, and one fax call (send or receive) over a line modem's audio.
#pragma once

#include "../orbfax.h"

#include <string>
#include <vector>

namespace orbfax {

// The defaults of a configuration block.
void DefaultConfig(ORBFAX_CONFIG* cfg);
// The configuration to use for a call: the block when its magic, version and
// size are right, else the defaults. The cover flag and the station id
// (which the attendant writes into any block) are taken when they are
// valid. Never reads past the 584 bytes.
ORBFAX_CONFIG EffectiveConfig(const ORBFAX_CONFIG& given);
// The station id as it may go on the line: printable ASCII, at most 20
// characters, trimmed; empty when the text holds anything else.
std::string CleanStationId(const char* text, size_t size);

// The probe of the library's configuration call.
int ProbeModem(HANDLE hComm, ORBFAX_CONFIG* out);

int ReceiveFax(HANDLE hComm, ORBFAX_RX_BLOCK* rx);
int SendFax(HANDLE hComm, ORBFAX_TX_BLOCK* tx, const std::vector<std::string>& files);

}  // namespace orbfax
