#include "orbfax.h"

#include <cstring>

namespace {

// The configuration of the simulated fax modem: class 1 and 2, V.17 to 14400
// bit/s, no local id (the attendant writes its own at byte 100).
struct FaxConfig {
    BYTE bytes[ORBFAX_CONFIG_SIZE];
    FaxConfig() {
        std::memset(bytes, 0, sizeof bytes);
        const DWORD fields[] = {
            ORBFAX_CONFIG_SIZE,  // size of the block
            0x0003,              // service classes: 1 and 2
            14400,               // highest bit rate
            0,                   // send option, written by the attendant
        };
        std::memcpy(bytes, fields, sizeof fields);
    }
};

const FaxConfig& Config() {
    static const FaxConfig* config = new FaxConfig;
    return *config;
}

}  // namespace

ORBFAX_API LONG TapiGetFaxModemConfiguration(HANDLE hComm, LPVOID* ppFaxCfg, DWORD* pcb) {
    if (!ppFaxCfg || !pcb) return ERROR_INVALID_PARAMETER;
    if (hComm == NULL || hComm == INVALID_HANDLE_VALUE || ::GetFileType(hComm) != FILE_TYPE_CHAR)
        return ERROR_INVALID_HANDLE;
    *ppFaxCfg = const_cast<BYTE*>(Config().bytes);
    *pcb = ORBFAX_CONFIG_SIZE;
    return 0;
}
