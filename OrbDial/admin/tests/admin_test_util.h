// The administration pages' test harness: the window layer offscreen with the
// suite's resource library, the real host server on the test's roots and a
// connected CHost, and a sheet run modally with a script.
#pragma once

#include "../../../OrbHost/tests/host_process.h"

#include <Host.h>

#include <afxdlgs.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace admintest {

// A property-page test: NTXRes as the resource module, message boxes
// recorded, and (when asked) the host started and connected.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        HMODULE h = LoadLibrary("NTXRes.dll");
        ASSERT_NE(h, nullptr) << "NTXRes is built beside the tests";
        AfxSetResourceHandle(h);
    }
    void TearDown() override {
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
        EXPECT_EQ(afx::test::PendingBoxes(), 0u);
        if (m_pHost) m_pHost->Release();
        m_pHost = nullptr;
        if (m_host.pid > 0) m_host.Stop();
    }

    // The host on fresh roots, and a client of it.
    void StartHost() {
        ASSERT_TRUE(m_host.SetUp());
        // The event log may hold earlier starts of this program's tests.
        m_host.starts = hosttest::CountOf(m_host.Events(), "Started");
        ASSERT_TRUE(m_host.Start());
        m_pHost = CHost::Connect();
        ASSERT_NE(m_pHost, nullptr);
    }
    // The host, a client, and a user made afresh.
    void StartHostWithUser(const char* user) {
        ASSERT_NO_FATAL_FAILURE(StartHost());
        m_pHost->DeleteUser(user);
        ASSERT_EQ(0u, m_pHost->AddUser(user));
    }
    // Stops the host; the client stays, and its calls fail from now on.
    void StopHost() {
        ASSERT_EQ(m_host.Stop(), 0);
    }

    // Runs a sheet (no Apply button) of the pages with `script` inside its
    // modal loop; answers DoModal's result.
    INT_PTR RunSheet(const std::vector<CPropertyPage*>& pages, const std::function<void(HWND sheet)>& script,
                     bool wizard = false) {
        CPropertySheet sheet("Administration");
        sheet.m_dwFlags |= PSH_NOAPPLYNOW;
        for (CPropertyPage* p : pages) sheet.AddPage(p);
        if (wizard) sheet.SetWizardMode();
        bool ran = false;
        afx::test::OnModal({0, afx::kModalDialog, "Administration"}, [&](afx::test::ModalContext& ctx) {
            if (!ran) {
                ran = true;
                afx::test::PumpUntilIdle();
                script(ctx.hwnd);
            }
            return true;
        });
        INT_PTR r = sheet.DoModal();
        EXPECT_TRUE(ran);
        return r;
    }
    static void Press(HWND sheet, int button) { SendMessage(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }
    static CString Text(HWND page, int id) {
        char sz[512] = "";
        GetDlgItemText(page, id, sz, sizeof sz);
        return sz;
    }
    // A control losing the focus to another of its dialog.
    static void MoveFocus(HWND page, int from, int to) {
        SetFocus(GetDlgItem(page, from));
        SetFocus(GetDlgItem(page, to));
        afx::test::PumpUntilIdle();
    }
    // The messages shown, by string id.
    static std::vector<UINT> BoxIds() {
        std::vector<UINT> v;
        for (const auto& b : afx::test::Boxes()) v.push_back(b.stringId);
        return v;
    }

    hosttest::HostProgram m_host;
    CHost* m_pHost = nullptr;
};

}  // namespace admintest
