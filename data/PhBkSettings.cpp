// The connection-settings record of the phone book, and what the data
// program takes from it.
#include "PhBkSettings.h"

#include "Controller.h"
#include "ModaraTapi.h"

#include <cstring>

void PhoneBookSettings::SetDefaults() {
    nProtocol = 0;
    const uint8_t flags[4] = {0, 1, 1, 1};
    std::memcpy(bReserved1, flags, sizeof bReserved1);
    const int32_t second[5] = {0, 0, 200, 0, 0};
    std::memcpy(nReserved2, second, sizeof nReserved2);
    nEmulation = 0;
    nRows = 25;
    nColumns = 80;
    std::memset(szFontFace, 0, sizeof szFontFace);
    std::strcpy(szFontFace, "Courier New");
    const int32_t third[9] = {8, 16, 0, 15, 0, 0, 1, 4096, 4096};
    std::memcpy(nReserved3, third, sizeof nReserved3);
    nFlowControl = 2;
    nBaud = 14400;
    nParity = 0;
    std::memset(bPadding, 0, sizeof bPadding);
    nStopBits = 1;
    nDataBits = 8;
}

BOOL ApplyPhoneBookSettings(const PhoneBookSettings& r, CConnectionController& c) {
    // 1. Number and name; the number also to the TAPI dial buffer (refused
    // there when it does not fit or holds what no line dials).
    c.m_strNumber = r.strNumber;
    c.m_strName = r.strName;
    SetTapiDialNumber(r.strNumber);
    // 2.
    c.m_bPhoneBookUsed = 1;

    // 3. Port settings: each value only within what a port takes.
    if (r.nBaud >= 50 && r.nBaud <= 4000000) c.m_nBaud = r.nBaud;
    static const char parity[5] = {'N', 'O', 'E', 'S', 'M'};
    if (r.nParity <= 4) c.m_chParity = parity[r.nParity];
    if (r.nDataBits >= 5 && r.nDataBits <= 8) c.m_nDataBits = r.nDataBits;
    if (r.nStopBits == 1 || r.nStopBits == 2) c.m_nStopBits = r.nStopBits;
    if (r.nFlowControl >= 0 && r.nFlowControl <= 3) c.m_nFlowControl = r.nFlowControl;
    if (!c.m_bTapiMode) {
        c.ApplyPortSettings();
        c.SetFlowControl(c.m_nFlowControl);
    }

    // 4.
    if (r.nProtocol >= PROTO_ZMODEM && r.nProtocol <= PROTO_ASCII) c.m_nProtocol = r.nProtocol;

    // 5. Display: all three when any differs, each brought into range.
    if (r.nEmulation != c.m_nEmulation || r.nRows != c.m_nRows || r.nColumns != c.m_nColumns) {
        c.m_nEmulation = (r.nEmulation >= 0 && r.nEmulation <= 3) ? r.nEmulation : EMU_ANSI;
        c.m_nRows = (r.nRows == 24 || r.nRows == 25 || r.nRows == 48) ? r.nRows : 25;
        c.m_nColumns = (r.nColumns == 80 || r.nColumns == 132) ? r.nColumns : 80;
        return TRUE;
    }
    return FALSE;
}
