// Shared pieces of the telephony tests: fast switch settings, an
// application that records its callbacks, and a message pump.
#pragma once

#include "tapi.h"
#include "ntx_tapi_ext.h"
#include "control/switchctl.h"

#include "windows.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tapitest {

struct Ev {
    DWORD device, msg;
    DWORD_PTR inst, p1, p2, p3;
};

// Every callback of every application of this thread, in order.
inline std::vector<Ev>& Events() {
    static thread_local std::vector<Ev> events;
    return events;
}
inline void CALLBACK Record(DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    Events().push_back({dev, msg, inst, p1, p2, p3});
}

inline void Pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

// Pumps this thread's queue until `pred` holds or `realMs` of real time pass.
inline bool PumpUntil(const std::function<bool()>& pred, int realMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Pump();
    return pred();
}

inline const Ev* Find(const std::function<bool(const Ev&)>& pred) {
    for (auto& e : Events())
        if (pred(e)) return &e;
    return nullptr;
}

inline bool WaitEvent(const std::function<bool(const Ev&)>& pred, int realMs = 5000) {
    return PumpUntil([&] { return Find(pred) != nullptr; }, realMs);
}

inline bool WaitState(HCALL call, DWORD state, int realMs = 5000) {
    return WaitEvent([&](const Ev& e) { return e.msg == LINE_CALLSTATE && e.device == call && e.p1 == state; }, realMs);
}

inline bool WaitReply(LONG id, LONG* result, int realMs = 5000) {
    bool ok = WaitEvent([&](const Ev& e) { return (e.msg == LINE_REPLY || e.msg == PHONE_REPLY) && e.p1 == DWORD_PTR(id); }, realMs);
    if (ok && result) *result = LONG(Find([&](const Ev& e) { return (e.msg == LINE_REPLY || e.msg == PHONE_REPLY) && e.p1 == DWORD_PTR(id); })->p2);
    return ok;
}

// Fast switch timings written where the server reads them at start.
inline void FastSwitch(DWORD ringMs = 40, DWORD maxRings = 200, DWORD hangupToneMs = 60) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    auto set = [&](const char* n, DWORD v) {
        RegSetValueExA(k, n, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    };
    set("RingPeriodMs", ringMs);
    set("MaxRings", maxRings);
    set("HangupToneMs", hangupToneMs);
    set("IdleAfterDisconnectMs", 60000);
    set("AnswerRings", 1);
    RegCloseKey(k);
}

// The new call handle that an application got with its first LINE_CALLSTATE.
// The comm handle of a call's modem port ("comm/datamodem"), or NULL when
// lineGetID refuses it. The caller closes it.
inline HANDLE CallCommHandle(HCALL call) {
    alignas(4) unsigned char buf[256] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(buf);
    vs->dwTotalSize = sizeof(buf);
    if (lineGetID(0, 0, call, LINECALLSELECT_CALL, vs, "comm/datamodem") != 0) return nullptr;
    DWORD v;
    memcpy(&v, buf + vs->dwStringOffset, 4);
    return reinterpret_cast<HANDLE>(uintptr_t(v));
}

inline HCALL OfferedCall(DWORD_PTR inst, DWORD_PTR* privilege = nullptr) {
    const Ev* e = Find([&](const Ev& x) { return x.msg == LINE_CALLSTATE && x.inst == inst && x.p1 == LINECALLSTATE_OFFERING; });
    if (!e) return 0;
    if (privilege) *privilege = e->p3;
    return e->device;
}

}  // namespace tapitest
