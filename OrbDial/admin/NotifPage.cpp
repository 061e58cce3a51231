// The notification page.
#include "NotifPage.h"

#include "AdminIds.h"
#include "PagerServicesDlg.h"
#include "SetWizPage.h"

#include <Host.h>
#include <LinkTypes.h>

// Edits whether and how a user is paged about new mail and carries those settings between the host
// and the page's controls. LoadFromHost fills the members and records a snapshot of them, the
// dialog handlers keep members and controls in step, and SaveToHost writes only when the values
// differ from that snapshot. The protocol number stored with each row of the service combo decides
// which controls are shown and whether the number can be typed. m_bShowing is raised while code
// fills the controls, so the notices this causes do not count as the user's changes.
IMPLEMENT_DYNAMIC(CWizNotifPage, CUserPage)

BEGIN_MESSAGE_MAP(CWizNotifPage, CUserPage)
    ON_BN_CLICKED(CWizNotifPage::IDC_NOTIFY, OnNotify)
    ON_CBN_SELCHANGE(CWizNotifPage::IDC_SERVICE, OnServiceChange)
    ON_BN_CLICKED(CWizNotifPage::IDC_SERVICES, OnServices)
    ON_BN_CLICKED(CWizNotifPage::IDC_ONCE, OnOption)
    ON_BN_CLICKED(CWizNotifPage::IDC_PER_PERIOD, OnOption)
    ON_EN_CHANGE(CWizNotifPage::IDC_PERIOD, OnPeriodChange)
    ON_EN_CHANGE(CWizNotifPage::IDC_DIAL_NUMBER, OnTextChange)
    ON_EN_CHANGE(CWizNotifPage::IDC_PIN, OnTextChange)
END_MESSAGE_MAP()

CWizNotifPage::CWizNotifPage(int bWizard) : CUserPage(714, 603, bWizard), m_strFile(PagerServicesFile()) {}

// Hands the dialog the page's own file, so both read the same list of services.
BOOL CWizNotifPage::RunServicesDialog() {
    CPagerServicesDlg dlg(this);
    dlg.m_strFile = m_strFile;
    dlg.DoModal();
    return dlg.m_bChanged;
}

// Joins the saved values into one string for comparison: paging on, 30 minutes, first option,
// service Acme, number 555 and pin 12 give "1|30|0|Acme|555|12". m_bNotify is reduced to 0 or 1 so
// that two different true values compare equal. The protocol is not part of it.
CString CWizNotifPage::Snapshot() const {
    CString s;
    s.Format("%d|%ld|%d|%s|%s|%s", m_bNotify ? 1 : 0, m_lPeriod, m_nOption, m_strService.GetString(),
             m_strDialNumber.GetString(), m_strPin.GetString());
    return s;
}

// A null user means a new one: the defaults stay and become the snapshot. When the read fails, the
// members keep their values and no snapshot is taken.
void CWizNotifPage::LoadFromHost(CHost* pHost, const char* szUser) {
    if (!szUser) {
        m_bNewUser = TRUE;
        m_strLoaded = Snapshot();
        return;
    }
    // lPeriod starts from the member, so the default of 30 stands unless the host's value
    // overwrites it.
    LONG lFlags = 0, lProtocol = 0, lPeriod = m_lPeriod, lOptions = 0;
    CString service, number, pin;
    DWORD dw = pHost->GetUserProps(szUser, {{RD_UN_FLAGS, &lFlags},
                                            {RD_UN_PAGER_SERVICE, &service},
                                            {RD_UN_PAGER_PROTOCOL, &lProtocol},
                                            {RD_UN_PAGER_DIAL_NUMBER, &number},
                                            {RD_UN_PAGER_PIN, &pin},
                                            {RD_UN_TIME_PERIOD, &lPeriod},
                                            {RD_UN_OPTIONS, &lOptions}});
    if (dw != 0) {
        AfxMessageBox(IDS_READ_FAILED, MB_OK);
        return;
    }
    m_bNotify = (lFlags & 1) != 0;
    m_strService = service.Left(FIELD_LIMIT);
    m_lProtocol = lProtocol;
    m_strDialNumber = number.Left(FIELD_LIMIT);
    m_strPin = pin.Left(FIELD_LIMIT);
    // The limits match those DoDataExchange checks, so a stored value cannot make the page fail
    // its own validation: 2000 becomes 1439 and -5 becomes 0.
    m_lPeriod = lPeriod < 0 ? 0 : lPeriod > PERIOD_MAX ? PERIOD_MAX : lPeriod;
    // The stored option is a flag but the member is a radio index: 2 becomes 1 (per period) and 1
    // becomes 0 (once). SaveToHost maps it back.
    m_nOption = (lOptions & 2) ? 1 : 0;
    m_strLoaded = Snapshot();
}

BOOL CWizNotifPage::SaveToHost(CHost* pHost, CString& strUser) {
    DWORD dw = 0;
    // Changes the user has undone, such as switching paging on and off again, end with the loaded
    // values and cause no write.
    if (m_bModified && Snapshot() == m_strLoaded) m_bModified = FALSE;
    if (m_bModified) {
        // Direct dialing uses no pin, so one left from an earlier service is not stored.
        if (m_lProtocol == PAGER_PROTOCOL_DIRECT) m_strPin.Empty();
        dw = pHost->SetUserProps(strUser, {{RD_UN_FLAGS, static_cast<LONG>(m_bNotify ? 1 : 0)},
                                           {RD_UN_PAGER_SERVICE, m_strService},
                                           {RD_UN_PAGER_PROTOCOL, static_cast<LONG>(m_lProtocol)},
                                           {RD_UN_PAGER_DIAL_NUMBER, m_strDialNumber},
                                           {RD_UN_PAGER_PIN, m_strPin},
                                           {RD_UN_TIME_PERIOD, static_cast<LONG>(m_lPeriod)},
                                           {RD_UN_OPTIONS, static_cast<LONG>(m_nOption == 1 ? NOTIFY_OPTION_PERIOD : NOTIFY_OPTION_SINGLE)}});
    } else if (m_bNewUser) {
        // A new user whose page was left alone gets just the flags, with paging off.
        dw = pHost->SetUserProps(strUser, {{RD_UN_FLAGS, static_cast<LONG>(0)}});
    }
    if (dw != 0) AfxMessageBox(IDS_USER_WRITE_FAILED, MB_OK);
    return TRUE;
}

void CWizNotifPage::DoDataExchange(CDataExchange* pDX) {
    CUserPage::DoDataExchange(pDX);
    DDX_CBString(pDX, IDC_SERVICE, m_strService);
    DDX_Text(pDX, IDC_PIN, m_strPin);
    DDV_MaxChars(pDX, m_strPin, FIELD_LIMIT);
    DDX_Text(pDX, IDC_DIAL_NUMBER, m_strDialNumber);
    DDV_MaxChars(pDX, m_strDialNumber, FIELD_LIMIT);
    DDX_Text(pDX, IDC_PERIOD, m_lPeriod);
    DDV_MinMaxLong(pDX, m_lPeriod, 0, PERIOD_MAX);
    DDX_Check(pDX, IDC_NOTIFY, m_bNotify);
    DDX_Radio(pDX, IDC_ONCE, m_nOption);
}

// Reads the file afresh on each call and compares names with regard to case; an unknown name gives
// an empty number.
CString CWizNotifPage::ServiceAccess(const CString& strName) {
    for (const PagerService& s : ReadPagerServices(m_strFile))
        if (s.name == strName) return s.access;
    return CString();
}

// Rebuilds the combo from the direct entry and the file, then settles m_strService, m_lProtocol
// and m_strDialNumber from the row that matches. Callers raise m_bShowing around it and transfer
// the members to the controls afterwards.
void CWizNotifPage::FillServices() {
    HWND hCombo = ::GetDlgItem(m_hWnd, IDC_SERVICE);
    if (!hCombo) return;
    ::SendMessage(hCombo, CB_RESETCONTENT, 0, 0);
    CString direct;
    direct.LoadString(IDS_DIRECT);
    ::SendMessage(hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(direct.GetString()));
    ::SendMessage(hCombo, CB_SETITEMDATA, 0, PAGER_PROTOCOL_DIRECT);
    for (const PagerService& s : ReadPagerServices(m_strFile)) {
        LRESULT n = ::SendMessage(hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.name.GetString()));
        // The row number returned by the insertion is used, so the protocol lands on the right row
        // even if the combo sorts its entries.
        if (n >= 0) ::SendMessage(hCombo, CB_SETITEMDATA, static_cast<WPARAM>(n), s.protocol);
    }
    if (!m_strService.IsEmpty()) {
        LRESULT n = ::SendMessage(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(m_strService.GetString()));
        // The user's service is no longer in the file: after a message, row 0 is taken and its
        // item data decides the rest.
        if (n < 0) {
            AfxMessageBox(IDS_SERVICE_MISSING, MB_OK);
            n = 0;
        }
        ::SendMessage(hCombo, CB_SETCURSEL, static_cast<WPARAM>(n), 0);
        m_lProtocol = static_cast<long>(::SendMessage(hCombo, CB_GETITEMDATA, static_cast<WPARAM>(n), 0));
        if (m_lProtocol != PAGER_PROTOCOL_DIRECT) {
            char sz[64] = "";
            ::SendMessage(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(sz));
            // The search ignores case but ServiceAccess does not, so the name is taken back in the
            // file's spelling: a stored "acme" finds the row "Acme" and then its number.
            m_strService = sz;
            m_strDialNumber = ServiceAccess(m_strService);
        } else {
            m_strService = direct;
            m_strSavedDirect = m_strDialNumber;
        }
    } else {
        ::SendMessage(hCombo, CB_SETCURSEL, 0, 0);
        m_lProtocol = PAGER_PROTOCOL_DIRECT;
    }
}

// Uses m_bNotify as last read from the controls, so handlers call UpdateData(TRUE) first. The
// protocol is a parameter because OnServiceChange needs the new one applied while m_lProtocol
// still holds the old. With paging on and a TAP service, the pin is shown and enabled and the
// number is read-only, since it comes from the file.
void CWizNotifPage::UpdateEnabled(long lProtocol) {
    const BOOL N = m_bNotify;
    const BOOL D = lProtocol == PAGER_PROTOCOL_DIRECT;
    auto en = [this](int id, BOOL b) {
        if (HWND h = ::GetDlgItem(m_hWnd, id)) ::EnableWindow(h, b);
    };
    auto show = [this](int id, BOOL b) {
        if (HWND h = ::GetDlgItem(m_hWnd, id)) ::ShowWindow(h, b ? SW_SHOW : SW_HIDE);
    };
    for (int id : {int(IDC_LABEL_SERVICE), int(IDC_LABEL_NUMBER), int(IDC_SERVICE), int(IDC_SERVICES)}) en(id, N);
    show(IDC_LABEL_DIRECT, D);
    en(IDC_LABEL_DIRECT, N && D);
    show(IDC_LABEL_PIN, !D);
    show(IDC_PIN, !D);
    en(IDC_LABEL_PIN, N && !D);
    en(IDC_PIN, N && !D);
    en(IDC_DIAL_NUMBER, N);
    ::SendDlgItemMessage(m_hWnd, IDC_DIAL_NUMBER, EM_SETREADONLY, !D, 0);
    for (int id : {int(IDC_LABEL_OPTIONS), int(IDC_ONCE), int(IDC_PER_PERIOD), int(IDC_LABEL_MINUTES)}) en(id, N);
    // Asks the button itself, not m_nOption, which changes only on a data transfer.
    const BOOL period = N && ::IsDlgButtonChecked(m_hWnd, IDC_PER_PERIOD) == BST_CHECKED;
    en(IDC_PERIOD, period);
    en(IDC_PERIOD_SPIN, period);
}

BOOL CWizNotifPage::OnInitDialog() {
    if (m_nWizard) m_picture.SubclassDlgItem(130, this);
    // Filling and showing may notify as a person's choice would: no change.
    m_bShowing = TRUE;
    // Comes before the base class's initialization so that the combo has its rows and the members
    // their final values by then. UpdateEnabled comes last because it reads the radio button.
    FillServices();
    BOOL b = CUserPage::OnInitDialog();
    // The spin sets its buddy's text: no change of the user's either.
    ::SendDlgItemMessage(m_hWnd, IDC_PERIOD_SPIN, UDM_SETRANGE32, 0, PERIOD_MAX);
    ::SendDlgItemMessage(m_hWnd, IDC_PERIOD_SPIN, UDM_SETPOS32, 0, m_lPeriod);
    UpdateEnabled(m_lProtocol);
    m_bShowing = FALSE;
    return b;
}

BOOL CWizNotifPage::OnSetActive() {
    if (m_nWizard && GetSheet()) GetSheet()->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    m_bShowing = TRUE;
    BOOL b = CUserPage::OnSetActive();
    m_bShowing = FALSE;
    return b;
}

void CWizNotifPage::OnNotify() {
    if (m_bShowing) return;
    m_bModified = TRUE;
    UpdateData(TRUE);
    HWND hCombo = ::GetDlgItem(m_hWnd, IDC_SERVICE);
    LRESULT n = ::SendMessage(hCombo, CB_GETCURSEL, 0, 0);
    // With nothing selected there is no item data to read, so row 0 is selected first.
    if (n < 0) ::SendMessage(hCombo, CB_SETCURSEL, 0, 0), n = 0;
    UpdateEnabled(static_cast<long>(::SendMessage(hCombo, CB_GETITEMDATA, static_cast<WPARAM>(n), 0)));
}

// Order matters: the typed number is read and kept before the new service's number replaces it.
// Going from direct with 555-1234 to Acme stores 555-1234 in m_strSavedDirect and shows Acme's
// number; going back to direct restores 555-1234.
void CWizNotifPage::OnServiceChange() {
    if (m_bShowing) return;
    m_bModified = TRUE;
    UpdateData(TRUE);
    HWND hCombo = ::GetDlgItem(m_hWnd, IDC_SERVICE);
    LRESULT n = ::SendMessage(hCombo, CB_GETCURSEL, 0, 0);
    if (n < 0) return;
    if (m_lProtocol == PAGER_PROTOCOL_DIRECT) m_strSavedDirect = m_strDialNumber;
    long lNew = static_cast<long>(::SendMessage(hCombo, CB_GETITEMDATA, static_cast<WPARAM>(n), 0));
    UpdateEnabled(lNew);
    // The name comes from the selected row, as the text of an editable combo may still be the
    // previous one at this notice.
    char sz[64] = "";
    ::SendMessage(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(sz));
    m_strService = sz;
    if (!m_strService.IsEmpty())
        m_strDialNumber = lNew == PAGER_PROTOCOL_DIRECT ? m_strSavedDirect : ServiceAccess(m_strService);
    m_lProtocol = lNew;
    // Without the flag, the edits' change notices would run OnTextChange, which reads the controls
    // back while they are only partly filled.
    m_bShowing = TRUE;
    UpdateData(FALSE);
    m_bShowing = FALSE;
}

void CWizNotifPage::OnServices() {
    if (!RunServicesDialog()) return;
    // Saves what the user has typed into the members first, since the refill below overwrites the
    // controls.
    UpdateData(TRUE);
    m_bShowing = TRUE;
    FillServices();
    UpdateData(FALSE);
    m_bShowing = FALSE;
    UpdateEnabled(m_lProtocol);
}

void CWizNotifPage::OnOption() {
    if (m_bShowing) return;
    m_bModified = TRUE;
    const BOOL period = ::IsDlgButtonChecked(m_hWnd, IDC_PER_PERIOD) == BST_CHECKED;
    for (int id : {int(IDC_PERIOD), int(IDC_PERIOD_SPIN)})
        if (HWND h = ::GetDlgItem(m_hWnd, id)) ::EnableWindow(h, period);
}

// Only marks the page as changed; the number is read and range checked at the next
// UpdateData(TRUE).
void CWizNotifPage::OnPeriodChange() {
    if (!m_bShowing) m_bModified = TRUE;
}

void CWizNotifPage::OnTextChange() {
    if (m_bShowing) return;
    UpdateData(TRUE);
    m_bModified = TRUE;
}

// Works on the members, so the controls must have been read before. Direct dialing needs a number;
// any other service needs a pin. The first missing value gets a message and the focus.
BOOL CWizNotifPage::Check() {
    CString direct;
    direct.LoadString(IDS_DIRECT);
    if (m_strService == direct) {
        if (m_strDialNumber.IsEmpty()) {
            AfxMessageBox(IDS_NEED_NUMBER, MB_OK);
            if (CWnd* p = GetDlgItem(IDC_DIAL_NUMBER)) p->SetFocus();
            return FALSE;
        }
    } else if (m_strPin.IsEmpty()) {
        AfxMessageBox(IDS_NEED_PIN, MB_OK);
        if (CWnd* p = GetDlgItem(IDC_PIN)) p->SetFocus();
        return FALSE;
    }
    return TRUE;
}

BOOL CWizNotifPage::OnKillActive() {
    if (!CUserPage::OnKillActive()) return FALSE;
    return !m_bNotify || Check();
}

// A dialog template id instead of 0 sends the wizard to that page rather than to the one before.
LRESULT CWizNotifPage::OnWizardBack() { return 712; }

BOOL CWizNotifPage::OnWizardFinish() {
    if (!UpdateData(TRUE)) return FALSE;
    if (m_bNotify && !Check()) return FALSE;
    if (m_bModified) {
        // No data exchange entry covers the protocol, so it is taken from the selected row before
        // saving.
        LRESULT n = ::SendDlgItemMessage(m_hWnd, IDC_SERVICE, CB_GETCURSEL, 0, 0);
        if (n >= 0) m_lProtocol = static_cast<long>(::SendDlgItemMessage(m_hWnd, IDC_SERVICE, CB_GETITEMDATA, static_cast<WPARAM>(n), 0));
    }
    return TRUE;
}
