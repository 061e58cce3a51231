// The transmission page.
#include "SystemXmitPage.h"

#include "AdminIds.h"

#include <Host.h>
#include <DebugTrace.h>

// Shows and edits the daily transmission window, the retry numbers and the voice delays of the
// host's system object. LoadFromHost fills the members, OnInitDialog and the data exchange put
// them into the controls, and SaveToHost writes the members back if m_nModified was set. The two
// times stay outside the data exchange: ShowTime splits each into three edit fields and only OnOK
// reads them back, so SaveToHost must run after OnOK to see an edited time. The order of the two
// delays is checked while editing and again in OnOK.
IMPLEMENT_DYNAMIC(CSystemXmitPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CSystemXmitPage, CPropertyPage)
    ON_EN_CHANGE(IDC_XMIT_START_HOURS, OnChange)
    ON_EN_CHANGE(IDC_XMIT_START_MINUTES, OnChange)
    ON_EN_CHANGE(IDC_XMIT_START_SECONDS, OnChange)
    ON_EN_CHANGE(IDC_XMIT_END_HOURS, OnChange)
    ON_EN_CHANGE(IDC_XMIT_END_MINUTES, OnChange)
    ON_EN_CHANGE(IDC_XMIT_END_SECONDS, OnChange)
    ON_EN_CHANGE(IDC_XMIT_RETRY_TIMES, OnChange)
    ON_EN_CHANGE(IDC_XMIT_RETRY_DELAY, OnChange)
    ON_EN_CHANGE(IDC_XMIT_GREETING_DELAY, OnChange)
    ON_EN_CHANGE(IDC_XMIT_MESSAGE_DELAY, OnChange)
    ON_NOTIFY(UDN_DELTAPOS, IDC_XMIT_START_SPIN, OnDeltaPos)
    ON_NOTIFY(UDN_DELTAPOS, IDC_XMIT_END_SPIN, OnDeltaPos)
    ON_EN_KILLFOCUS(IDC_XMIT_MESSAGE_DELAY, OnMessageDelayKillFocus)
    ON_BN_CLICKED(IDC_XMIT_REPEAT, OnRepeat)
    ON_MESSAGE(kMsgFocusGreeting, OnFocusGreeting)
END_MESSAGE_MAP()

CSystemXmitPage::CSystemXmitPage()
    : CPropertyPage(IDD),
      m_lStartTime(kDefStart),
      m_lEndTime(kDefEnd),
      m_lRetryTimes(kDefRetryTimes),
      m_lRetryDelay(kDefRetryDelay),
      m_uGreetingDelay(kDefGreetingDelay),
      m_uMessageDelay(kDefMessageDelay),
      m_bRepeat(FALSE),
      m_nModified(0) {}

CSystemXmitPage::~CSystemXmitPage() = default;

namespace {
const LONG kDaySeconds = 24 * 3600;

// A value read from the host outside its range takes its default.
template <class T>
void Bound(T& v, long lo, long hi, T def, const char* szName) {
    // The cast also catches huge unsigned values: a UINT of 0xFFFFFFFF becomes -1 as a 32-bit long
    // and fails the lower bound. Both limits are inclusive, so a greeting delay of 360 stays and
    // 361 becomes 2.
    if (static_cast<long>(v) < lo || static_cast<long>(v) > hi) {
        DebugTrace("CSystemXmitPage::LoadFromHost()\t%s %ld out of range, default %ld", szName,
                   static_cast<long>(v), static_cast<long>(def));
        v = def;
    }
}
}  // namespace

DWORD CSystemXmitPage::LoadFromHost(CHost* pHost) {
    DebugTrace("CSystemXmitPage::LoadFromHost()");
    m_lStartTime = kDefStart;
    m_lEndTime = kDefEnd;
    m_lRetryTimes = kDefRetryTimes;
    m_lRetryDelay = kDefRetryDelay;
    m_uGreetingDelay = kDefGreetingDelay;
    m_uMessageDelay = kDefMessageDelay;
    m_bRepeat = FALSE;
    if (!pHost) return ERROR_INVALID_HANDLE;
    DWORD dw = pHost->GetSystemProps({{RD_SYS_XMIT_START_TIME, &m_lStartTime},
                                      {RD_SYS_XMIT_END_TIME, &m_lEndTime},
                                      {RD_SYS_RETRY_TIMES, &m_lRetryTimes},
                                      {RD_SYS_RETRY_DELAY, &m_lRetryDelay},
                                      {RD_SYS_VOICE_GREETING_DELAY, &m_uGreetingDelay},
                                      {RD_SYS_VOICE_MESSAGE_DELAY, &m_uMessageDelay},
                                      {RD_SYS_VOICE_REPEAT, &m_bRepeat}});
    // Reset once more, so that nothing a failed call may have stored is left mixed with defaults.
    if (dw != 0) {
        m_lStartTime = kDefStart;
        m_lEndTime = kDefEnd;
        m_lRetryTimes = kDefRetryTimes;
        m_lRetryDelay = kDefRetryDelay;
        m_uGreetingDelay = kDefGreetingDelay;
        m_uMessageDelay = kDefMessageDelay;
        m_bRepeat = FALSE;
        return dw;
    }
    Bound(m_lStartTime, 0, kDaySeconds - 1, static_cast<LONG>(kDefStart), "start time");
    Bound(m_lEndTime, 0, kDaySeconds - 1, static_cast<LONG>(kDefEnd), "end time");
    Bound(m_lRetryTimes, 0, 10, static_cast<LONG>(kDefRetryTimes), "retry times");
    Bound(m_lRetryDelay, 0, 30, static_cast<LONG>(kDefRetryDelay), "retry delay");
    Bound(m_uGreetingDelay, 0, 360, static_cast<UINT>(kDefGreetingDelay), "greeting delay");
    Bound(m_uMessageDelay, 0, 360, static_cast<UINT>(kDefMessageDelay), "message delay");
    // DDX_Check expects 0, 1 or 2 and shows 2 as the undetermined state, so any non-zero value
    // becomes 1.
    m_bRepeat = m_bRepeat ? TRUE : FALSE;
    return 0;
}

void CSystemXmitPage::SaveToHost(CHost* pHost) {
    DebugTrace("CSystemXmitPage::SaveToHost( modified = %d )", m_nModified);
    if (!m_nModified || !pHost) return;
    DWORD dw = pHost->SetSystemProps({{RD_SYS_XMIT_START_TIME, m_lStartTime},
                                      {RD_SYS_XMIT_END_TIME, m_lEndTime},
                                      {RD_SYS_RETRY_TIMES, m_lRetryTimes},
                                      {RD_SYS_RETRY_DELAY, m_lRetryDelay},
                                      {RD_SYS_VOICE_GREETING_DELAY, static_cast<ULONG>(m_uGreetingDelay)},
                                      {RD_SYS_VOICE_MESSAGE_DELAY, static_cast<ULONG>(m_uMessageDelay)},
                                      {RD_SYS_VOICE_REPEAT, static_cast<LONG>(m_bRepeat)}});
    if (dw != 0) AfxMessageBox(IDS_SYSTEM_WRITE_FAILED, MB_OK);
}

void CSystemXmitPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_XMIT_STATIC1, m_static1);
    DDX_Control(pDX, IDC_XMIT_STATIC2, m_static2);
    DDX_Control(pDX, IDC_XMIT_STATIC3, m_static3);
    DDX_Control(pDX, IDC_XMIT_STATIC4, m_static4);
    DDX_Control(pDX, IDC_XMIT_START_SPIN, m_spinStart);
    DDX_Control(pDX, IDC_XMIT_END_SPIN, m_spinEnd);
    DDX_Control(pDX, IDC_XMIT_START_HOURS, m_editStartHours);
    DDX_Control(pDX, IDC_XMIT_START_MINUTES, m_editStartMinutes);
    DDX_Control(pDX, IDC_XMIT_START_SECONDS, m_editStartSeconds);
    DDX_Control(pDX, IDC_XMIT_END_HOURS, m_editEndHours);
    DDX_Control(pDX, IDC_XMIT_END_MINUTES, m_editEndMinutes);
    DDX_Control(pDX, IDC_XMIT_END_SECONDS, m_editEndSeconds);
    // Each DDV call follows the DDX call of its own control, because a failed check puts the focus
    // on the control exchanged last. A failure also ends the exchange: the members further down
    // keep their old values.
    DDX_Text(pDX, IDC_XMIT_RETRY_TIMES, m_lRetryTimes);
    DDV_MinMaxInt(pDX, m_lRetryTimes, 0, 10);
    DDX_Text(pDX, IDC_XMIT_RETRY_DELAY, m_lRetryDelay);
    DDV_MinMaxInt(pDX, m_lRetryDelay, 0, 30);
    DDX_Text(pDX, IDC_XMIT_GREETING_DELAY, m_uGreetingDelay);
    DDV_MinMaxUInt(pDX, m_uGreetingDelay, 0, 360);
    DDX_Text(pDX, IDC_XMIT_MESSAGE_DELAY, m_uMessageDelay);
    DDV_MinMaxUInt(pDX, m_uMessageDelay, 0, 360);
    DDX_Check(pDX, IDC_XMIT_REPEAT, m_bRepeat);
}

// nFirst, nFirst + 1 and nFirst + 2 must be the hours, minutes and seconds fields. For 3725
// seconds they get 1, 02 and 05: 3725 / 3600 is 1, 3725 / 60 is 62 and 62 % 60 is 2, 3725 % 60 is
// 5.
void CSystemXmitPage::ShowTime(CWnd* pPage, int nFirst, LONG lSeconds) {
    CString str;
    str.Format("%d", static_cast<int>(lSeconds / 3600));
    pPage->SetDlgItemText(nFirst, str);
    str.Format("%02d", static_cast<int>(lSeconds / 60 % 60));
    pPage->SetDlgItemText(nFirst + 1, str);
    str.Format("%02d", static_cast<int>(lSeconds % 60));
    pPage->SetDlgItemText(nFirst + 2, str);
}

// Inverse of ShowTime over the same three consecutive ids: 20, 30 and 15 give 72000 + 1800 + 15 =
// 73815.
LONG CSystemXmitPage::ReadTime(CWnd* pPage, int nFirst) {
    CString h, m, s;
    pPage->GetDlgItemText(nFirst, h);
    pPage->GetDlgItemText(nFirst + 1, m);
    pPage->GetDlgItemText(nFirst + 2, s);
    return CTwoDigitEdit::ValueOf(h) * 3600 + CTwoDigitEdit::ValueOf(m) * 60 + CTwoDigitEdit::ValueOf(s);
}

BOOL CSystemXmitPage::OnInitDialog() {
    // Raised before the base call, since both the first data exchange and ShowTime change edit
    // fields and so send EN_CHANGE to OnChange.
    m_bFilling = TRUE;
    CPropertyPage::OnInitDialog();
    m_editStartHours.SetPlain(1);
    m_editStartHours.SetMax(23);
    m_editEndHours.SetPlain(1);
    m_editEndHours.SetMax(23);
    ShowTime(this, IDC_XMIT_START_HOURS, m_lStartTime);
    ShowTime(this, IDC_XMIT_END_HOURS, m_lEndTime);
    m_bFilling = FALSE;
    return TRUE;
}

// A change by the page's own filling or data exchange is no edit.
void CSystemXmitPage::OnChange() {
    if (m_bFilling || IsInDataExchange()) return;
    m_nModified = 1;
}

void CSystemXmitPage::OnDeltaPos(NMHDR*, LRESULT* pResult) {
    m_nModified = 1;
    *pResult = 0;
}

// The box and the focus it moves make the message delay lose the focus
// again: a check runs once at a time.
void CSystemXmitPage::CheckDelays() {
    if (m_bChecking) return;
    m_bChecking = TRUE;
    // UpdateData reads the whole page, so a bad retry number also ends the check here, after its
    // own message. Equal delays pass: 10 and 10 is accepted, 11 and 10 brings the box.
    if (UpdateData(TRUE) && m_uGreetingDelay > m_uMessageDelay) {
        AfxMessageBox(IDS_DELAY_ORDER, MB_OK);
        // After the focus change under way, which would undo a SetFocus now.
        PostMessage(kMsgFocusGreeting);
        // Only rewrites the controls from the values just read; the wrong order stays until the
        // user corrects it or OnOK resets it.
        UpdateData(FALSE);
    }
    m_bChecking = FALSE;
}

void CSystemXmitPage::OnMessageDelayKillFocus() { CheckDelays(); }

LRESULT CSystemXmitPage::OnFocusGreeting(WPARAM, LPARAM) {
    if (CWnd* p = GetDlgItem(IDC_XMIT_GREETING_DELAY)) p->SetFocus();
    return 0;
}

void CSystemXmitPage::OnRepeat() {
    m_nModified = 1;
    // The exchange in CheckDelays is also what moves the new state of the check box into
    // m_bRepeat.
    CheckDelays();
}

void CSystemXmitPage::OnOK() {
    // Compares the members, not the controls, so it relies on an earlier exchange; the framework
    // runs one in OnKillActive before it applies the page.
    if (m_uGreetingDelay > m_uMessageDelay) {
        // The box takes the focus: no delay check may read the controls
        // back meanwhile.
        BOOL bChecking = m_bChecking;
        m_bChecking = TRUE;
        AfxMessageBox(IDS_DELAY_RESET, MB_OK);
        m_bChecking = bChecking;
        m_uGreetingDelay = kDefGreetingDelay;
        m_uMessageDelay = kDefMessageDelay;
        return;
    }
    CPropertyPage::OnOK();
    // Read while the edit controls still exist; nothing else moves the times from the controls to
    // the members.
    m_lStartTime = ReadTime(this, IDC_XMIT_START_HOURS);
    m_lEndTime = ReadTime(this, IDC_XMIT_END_HOURS);
}
