// The two-digit edit and the time spin button.
#include "XmitControls.h"

#include "AdminIds.h"

#include <cctype>

BEGIN_MESSAGE_MAP(CTwoDigitEdit, CEdit)
    ON_CONTROL_REFLECT_EX(EN_CHANGE, OnChange)
    ON_CONTROL_REFLECT_EX(EN_KILLFOCUS, OnKillFocus)
END_MESSAGE_MAP()

int CTwoDigitEdit::ValueOf(const char* sz) {
    int n = 0;
    for (int i = 0; i < 2 && sz[i] && std::isdigit(static_cast<unsigned char>(sz[i])); ++i) n = n * 10 + (sz[i] - '0');
    return n;
}

int CTwoDigitEdit::GetValue() const {
    CString text;
    GetWindowText(text);
    return ValueOf(text);
}

// After a character went in: a value above the maximum takes the text back
// to what it was. The parent hears of every change, the undoing included.
BOOL CTwoDigitEdit::OnChange() {
    if (m_bUndoing) return FALSE;
    CString text;
    GetWindowText(text);
    if (ValueOf(text) > m_nMax) {
        m_bUndoing = TRUE;
        SetWindowText(m_strAccepted);
        SetSel(m_strAccepted.GetLength(), m_strAccepted.GetLength());
        m_bUndoing = FALSE;
        return FALSE;
    }
    m_strAccepted = text;
    return FALSE;
}

BOOL CTwoDigitEdit::OnKillFocus() {
    CString text;
    text.Format(m_nPlain ? "%d" : "%02d", GetValue());
    AfxSetWindowText(m_hWnd, text);
    return FALSE;
}

// ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CTimeSpinButton, CSpinButtonCtrl)
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

void CTimeSpinButton::PreSubclassWindow() {
    CSpinButtonCtrl::PreSubclassWindow();
    SetBase(10);
}

void CTimeSpinButton::TakeTarget() {
    int nFirst;
    switch (GetDlgCtrlID()) {
    case IDC_XMIT_START_SPIN: nFirst = IDC_XMIT_START_HOURS; break;
    case IDC_XMIT_END_SPIN: nFirst = IDC_XMIT_END_HOURS; break;
    default: return;
    }
    CWnd* pParent = GetParent();
    if (!pParent) return;
    HWND hFocus = ::GetFocus();
    HWND hHours = ::GetDlgItem(pParent->m_hWnd, nFirst);
    HWND hMinutes = ::GetDlgItem(pParent->m_hWnd, nFirst + 1);
    HWND hSeconds = ::GetDlgItem(pParent->m_hWnd, nFirst + 2);
    HWND hTarget = hFocus == hHours ? hHours : hFocus == hMinutes ? hMinutes : hSeconds;
    if (!hTarget) return;
    SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(hTarget));
    SetRange(0, hTarget == hHours ? 23 : 59);
    char sz[16] = "";
    ::GetWindowText(hTarget, sz, sizeof sz);
    SetPos(CTwoDigitEdit::ValueOf(sz));
}

// The press itself steps the buddy; the target is chosen just before it.
void CTimeSpinButton::OnLButtonDown(UINT, CPoint) {
    TakeTarget();
    Default();
}
