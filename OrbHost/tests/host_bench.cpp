// The host through CHost from another process: property reads per second,
// and submitting then listing n messages for one user.
//
// Runs on roots of its own (a temporary folder unless NTX_ROOT is set), sets
// them up with ntxsetup and starts NTXHost beside this program.
#include "host_process.h"

#include <NTXLink.h>
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

using namespace hosttest;

namespace {

HostProgram* g_host = nullptr;
CHost* g_link = nullptr;

void BM_GetUserProps(benchmark::State& state) {
    static bool once = [] {
        g_link->AddUser("reader");
        g_link->SetUserProps("reader", {{RD_EXTENSION, "100"}, {RD_GREETING, "Hello there"}, {RD_DND, LONG(0)}});
        return true;
    }();
    (void)once;
    CString strExt, strGreeting;
    LONG lDnd = 0;
    for (auto _ : state) {
        DWORD dw = g_link->GetUserProps("reader", {{RD_EXTENSION, &strExt}, {RD_GREETING, &strGreeting}, {RD_DND, &lDnd}});
        if (dw) state.SkipWithError("GetUserProps failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetUserProps)->UseRealTime();

// Each iteration: a new user, n messages created and submitted to it, then
// the user's new messages listed once.
void BM_SubmitAndList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    static int user = 0;
    for (auto _ : state) {
        CString strUser;
        strUser.Format("bench%d", ++user);
        if (g_link->AddUser(strUser)) state.SkipWithError("AddUser failed");
        for (int i = 0; i < n; ++i) {
            CString strMsg;
            if (g_link->CreateMessage(&strMsg) || g_link->SubmitMessage(strMsg, strUser)) {
                state.SkipWithError("submission failed");
                break;
            }
        }
        CStringArray ids;
        if (g_link->GetUserMsgs(strUser, 8, 0, &ids) || ids.GetSize() != n) state.SkipWithError("listing failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SubmitAndList)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Each iteration: n fax jobs created, given their properties and spooled,
// then handed out one by one to a registered attendant and released as done.
void BM_SpoolAndQuery(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CHostReg* reg = CHostReg::Connect();
    if (!reg || reg->RegisterAttn("BENCH", "", "")) state.SkipWithError("RegisterAttn failed");
    FILETIME ft = {0, 0};
    ULONGLONG u = 132223104000000000ull;  // 2020: due at once
    ft.dwLowDateTime = (DWORD)u;
    ft.dwHighDateTime = (DWORD)(u >> 32);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            CString strJob;
            if (g_link->CreateJob("", &strJob) ||
                g_link->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, LONG(2)}, {RD_JOB_TIME_SCHEDULED, &ft}}) ||
                g_link->SpoolJob(strJob)) {
                state.SkipWithError("spooling failed");
                break;
            }
        }
        for (int i = 0; i < n; ++i) {
            CString strJob;
            if (g_link->QueryJob("BENCH", 2, &strJob) || strJob.IsEmpty() || g_link->ReleaseJob(strJob, 0)) {
                state.SkipWithError("query failed");
                break;
            }
        }
    }
    if (reg) reg->Release();
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SpoolAndQuery)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The layers read their roots as the program loads: a program without
    // roots of its own starts again on a fresh temporary pair.
    char tmpl[] = "/tmp/ntx-host-bench.XXXXXX";
    std::string tmp = Env("NTX_BENCH_TMP");
    if (Env("NTX_ROOT").empty()) {
        tmp = mkdtemp(tmpl);
        setenv("NTX_ROOT", (tmp + "/root").c_str(), 1);
        setenv("NTX_USER_ROOT", (tmp + "/user").c_str(), 1);
        setenv("NTX_TEMP", (tmp + "/user/tmp").c_str(), 1);
        setenv("NTX_BENCH_TMP", tmp.c_str(), 1);
        Run({"/bin/mkdir", "-p", tmp + "/root", tmp + "/user/tmp"});
        execv("/proc/self/exe", argv);
        return 4;
    }
    if (Env("NTX_BIN_DIR").empty()) {
        char exe[PATH_MAX] = {0};
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string dir = std::string(exe, n > 0 ? (size_t)n : 0);
        dir = dir.substr(0, dir.rfind('/'));
        setenv("NTX_BIN_DIR", (dir + "/../bin").c_str(), 1);
    }
    HostProgram host;
    if (!host.SetUp() || !host.Start()) return 2;
    g_host = &host;
    g_link = CHost::Connect();
    if (!g_link) return 3;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_link->Release();
    host.Stop();
    if (!tmp.empty()) Run({"/bin/rm", "-rf", tmp});
    return 0;
}
