// A failing step of a host operation: logged where it failed with the text
// of its expression, its code thrown and caught once at the operation's end.
#pragma once

#include "DebugTrace.h"

#include <type_traits>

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

// Runs the steps of one operation: the code of the step that failed (already
// reported by it) is the operation's result. The steps may answer a code of
// their own, else they answer 0 by running to their end.
template <class F>
DWORD HostSteps(F&& steps) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            steps();
            return 0;
        } else {
            return steps();
        }
    } catch (DWORD dw) {
        return dw;
    }
}
