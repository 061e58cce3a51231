// The store of the host in the test's own process.
#pragma once

#include "OrbHostApp.h"

#include <gtest/gtest.h>

#include <ntx_files_ext.h>
#include <ntx_kernel_ext.h>
#include <ntx_registry.h>
#include <rpc.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace hosttest {

// Memory hives without faults, a fresh work folder of the host below the
// test root (`prefix` and a number, in *pWork), the clock held still at
// `ftNow` and the call's pool on. Called from a fixture's SetUp.
inline void BeginStoreTest(COrbHostApp& app, const char* prefix, ULONGLONG ftNow, std::string* pWork) {
    NtxRegUseMemoryHives();
    NtxRegClearFaults();
    NtxFaultClear();
    static int n = 0;
    const char* root = getenv("NTX_ROOT");
    *pWork = std::string(root ? root : "/tmp") + "/" + prefix + std::to_string(++n);
    ASSERT_EQ(0, mkdir(pWork->c_str(), 0700)) << *pWork;
    app.m_strWorkDir = pWork->c_str();
    NtxClockInstall(NTX_CLOCK_MANUAL);
    NtxClockSetUtcFileTime(ftNow);
    RpcSmEnableAllocate();
}

// Undoes what BeginStoreTest turned on; from a fixture's TearDown.
inline void EndStoreTest() {
    RpcSmDisableAllocate();
    NtxRegClearFaults();
    NtxFaultClear();
}

}  // namespace hosttest
