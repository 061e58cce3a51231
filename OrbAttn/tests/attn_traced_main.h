// The in-process attendant tests read the attendant's trace: the trace is
// decided when a program starts, so main turns it on for this program and
// starts it again.
#pragma once

#include "../../OrbHost/tests/host_process.h"
#include "../../Util/DebugTrace.h"
#include "../../Util/Util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace attntest {

inline std::string TracePath() { return hosttest::Env("NTX_ROOT") + "/attn-trace.log"; }

// szModules: the trace's module list; NULL traces this program only.
inline int RunTracedTests(int argc, char** argv, const char* szModules = nullptr) {
    bool fListing = false;
    for (int i = 1; i < argc; ++i) fListing = fListing || std::string(argv[i]).rfind("--gtest_list", 0) == 0;
    if (!fListing && !hosttest::Env("NTX_ROOT").empty() && std::getenv("ATTN_TEST_TRACED") == nullptr) {
        const char kDebugKey[] = "Software\\NorvelTelvix\\Debug";
        dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Enable", "On");
        dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Path", TracePath().c_str());
        dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Modules",
                      szModules ? CString(szModules) : CDebugTrace::ModuleNameOf(argv[0]));
        setenv("ATTN_TEST_TRACED", "1", 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace attntest
