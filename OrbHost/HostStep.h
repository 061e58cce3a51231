// A failing step of a host operation: logged where it failed with the text
// of its expression, its code thrown and caught once at the operation's end.
#pragma once

#include "DebugTrace.h"

#define HOST_STEP(expr, text)                                    \
    do {                                                         \
        DWORD dwStep_ = (DWORD)(expr);                           \
        if (dwStep_ != 0) {                                      \
            ReportError(__FILE_NAME__, __LINE__, text, dwStep_); \
            throw dwStep_;                                       \
        }                                                        \
    } while (0)

#define HOST_CHECK(cond, code) HOST_STEP((cond) ? 0 : (DWORD)(code), #cond)

#define HOST_SZ(sz) ((sz) ? (sz) : "(null)")
