// PhoneBookSettings: the connection settings of a phone-book entry, as the
// phone book hands them to the data program (the third argument of
// CPhBookIF::StartPh in mode 1). The 352-byte block of plain values has a
// fixed layout shared by both sides; the three strings follow it.
#pragma once

#include <afx.h>

#include <cstddef>
#include <cstdint>

class CConnectionController;

struct PhoneBookSettings {
    int32_t nProtocol;       // 0x000: 0 Zmodem ... 7 ASCII
    uint8_t bReserved1[4];   // 0x004: 0, 1, 1, 1
    int32_t nReserved2[5];   // 0x008: 0, 0, 200, 0, 0
    int32_t nEmulation;      // 0x01C: 0 ANSI, 1 VT100, 2 VT52, 3 TTY
    int32_t nRows;           // 0x020: 24, 25 or 48
    int32_t nColumns;        // 0x024: 80 or 132
    char szFontFace[256];    // 0x028
    int32_t nReserved3[9];   // 0x128: 8, 16, 0, 15, 0, 0, 1, 4096, 4096
    int32_t nFlowControl;    // 0x14C: 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 DTR/DSR
    int32_t nBaud;           // 0x150
    uint8_t nParity;         // 0x154: 0 none, 1 odd, 2 even, 3 space, 4 mark
    uint8_t bPadding[3];
    int32_t nStopBits;       // 0x158: 1 or 2
    int32_t nDataBits;       // 0x15C: 5 to 8
    CString strName;         // after the block: display name of the entry
    CString strCompany;      // company name
    CString strNumber;       // data telephone number

    // The block with its defaults; the strings empty.
    PhoneBookSettings() { SetDefaults(); }
    // The 352-byte default block over the block (the strings stay).
    void SetDefaults();
};

enum { PHONEBOOK_BLOCK_SIZE = 0x160 };
static_assert(offsetof(PhoneBookSettings, nEmulation) == 0x01C);
static_assert(offsetof(PhoneBookSettings, szFontFace) == 0x028);
static_assert(offsetof(PhoneBookSettings, nReserved3) == 0x128);
static_assert(offsetof(PhoneBookSettings, nFlowControl) == 0x14C);
static_assert(offsetof(PhoneBookSettings, nParity) == 0x154);
static_assert(offsetof(PhoneBookSettings, nDataBits) == 0x15C);
static_assert(offsetof(PhoneBookSettings, strName) == PHONEBOOK_BLOCK_SIZE);

// What the data program takes from a record the phone book filled (the Open
// Address Book command): number and name (also into the TAPI dial buffer),
// port settings (applied to an open COM port), protocol and display. Values
// outside their ranges are not taken (see the source). Answers TRUE when the
// emulation, rows or columns changed, so that the terminal window rebuilds.
BOOL ApplyPhoneBookSettings(const PhoneBookSettings& record, CConnectionController& controller);
