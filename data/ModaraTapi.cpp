// The data program's TAPI line layer.
#include "ModaraTapi.h"

#include <cstring>

ModaraTapiState g_Tapi;

BOOL SetTapiDialNumber(LPCSTR number) {
    g_Tapi.szDialBuffer[0] = 0;
    if (!number) return FALSE;
    size_t n = std::strlen(number);
    // A number that does not fit is refused rather than dialled cut short.
    if (n == 0 || n >= sizeof g_Tapi.szDialBuffer) return FALSE;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(number[i]);
        if (!std::strchr("0123456789*#+-(),. WwPpTt@!$?;ABCDabcd", c)) return FALSE;
    }
    std::memcpy(g_Tapi.szDialBuffer, number, n + 1);
    return TRUE;
}
