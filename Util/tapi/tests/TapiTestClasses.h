// Derived line, call and phone classes of the tests: they record what their
// slots see, as the programs' own classes would act on it.
#pragma once

#include "Call.h"
#include "Phone.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tapiclass {

// The record can outlive the call object, so pCall is first of all an identity to compare; ask
// WasDeleted before using it as an object.
struct CallEvent {
    CCall* pCall;
    DWORD dwState, dwDetail, dwPrivilege;
};

// What every test object saw, across the TAPI thread and the test thread.
struct Seen {
    // Guards the containers below. The atomics are read and changed without it.
    std::mutex mutex;
    std::vector<CallEvent> states;
    std::string digits;
    std::vector<DWORD> phoneStates;  // (state << 16) | mode
    std::vector<DWORD> lineDevStates;
    std::vector<CCall*> deleted;
    std::atomic<bool> answerOnTapiThread{false};
    // Stays 1 until a call is answered from OnCallState, then holds what Answer returned.
    std::atomic<LONG> tapiThreadAnswer{1};
    std::atomic<int> closes{0};

    // Also puts the switches back to their starting values, so answerOnTapiThread must be set
    // after Clear, not before.
    void Clear() {
        std::lock_guard<std::mutex> g(mutex);
        states.clear();
        digits.clear();
        phoneStates.clear();
        lineDevStates.clear();
        deleted.clear();
        answerOnTapiThread = false;
        tapiThreadAnswer = 1;
        closes = 0;
    }
    // The first call object that reached `state`, or NULL.
    CCall* CallIn(DWORD state) {
        // Entries are kept in order of arrival, so the first match is the oldest.
        std::lock_guard<std::mutex> g(mutex);
        for (auto& e : states)
            if (e.dwState == state) return e.pCall;
        return nullptr;
    }
    size_t CountState(CCall* p, DWORD state) {
        std::lock_guard<std::mutex> g(mutex);
        size_t n = 0;
        for (auto& e : states) n += (e.pCall == p && e.dwState == state);
        return n;
    }
    // Compares addresses only: a new call placed at the address of a deleted one also counts as
    // deleted until Clear.
    bool WasDeleted(CCall* p) {
        std::lock_guard<std::mutex> g(mutex);
        for (CCall* d : deleted)
            if (d == p) return true;
        return false;
    }
    std::string Digits() {
        // Returns a copy made under the lock, as the TAPI thread may append meanwhile.
        std::lock_guard<std::mutex> g(mutex);
        return digits;
    }
};

// Being inline, the function has one Seen for all sources of the program, and its first use is
// thread-safe.
inline Seen& TheSeen() {
    static Seen s;
    return s;
}

class CTestCall : public CCall {
    DECLARE_DYNCREATE(CTestCall)
public:
    ~CTestCall() override {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        TheSeen().deleted.push_back(this);
    }
    void OnCallState(DWORD dwState, DWORD dwDetail, DWORD dwPrivilege) override {
        {
            // The inner block frees the mutex before Answer and the base class run. It is not
            // recursive, so a nested OnCallState or a destructor on this thread would otherwise
            // lock up.
            std::lock_guard<std::mutex> g(TheSeen().mutex);
            TheSeen().states.push_back({this, dwState, dwDetail, dwPrivilege});
        }
        // The event is recorded first, so a test that sees the answer's result also finds the
        // OFFERING entry.
        if (dwState == LINECALLSTATE_OFFERING && TheSeen().answerOnTapiThread) TheSeen().tapiThreadAnswer = Answer();
        CCall::OnCallState(dwState, dwDetail, dwPrivilege);
    }
    void OnMonitorDigits(DWORD dwDigit, DWORD) override {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        TheSeen().digits += char(dwDigit);
    }
};

class CTestLine : public CLine {
    DECLARE_DYNCREATE(CTestLine)
public:
    // Only records and does not call CLine::OnLineDevState, unlike OnClose, which counts and then
    // passes on to its base.
    void OnLineDevState(DWORD dwState, DWORD, DWORD) override {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        TheSeen().lineDevStates.push_back(dwState);
    }
    void OnClose() override {
        ++TheSeen().closes;
        CLine::OnClose();
    }
};

class CTestPhone : public CPhone {
    DECLARE_DYNCREATE(CTestPhone)
public:
    void OnState(DWORD dwState, DWORD dwParam2) override {
        std::lock_guard<std::mutex> g(TheSeen().mutex);
        // State 0x10 with mode 2 is stored as 0x00100002; mode bits above the low 16 are dropped.
        TheSeen().phoneStates.push_back((dwState << 16) | (dwParam2 & 0xFFFF));
    }
};

// Expand it in just one source of a test program: it defines the classes' static run-time data,
// and a second copy would clash at link time.
#define NTX_IMPLEMENT_TEST_TAPI_CLASSES()               \
    IMPLEMENT_DYNCREATE(CTestCall, CCall)               \
    IMPLEMENT_DYNCREATE(CTestLine, CLine)               \
    IMPLEMENT_DYNCREATE(CTestPhone, CPhone)

}  // namespace tapiclass
