// The transfer-protocol settings sheet and its five pages.
#include "XferProtocolSheet.h"

#include "DataStrings.h"

#include <cerrno>
#include <cstdlib>

namespace {

// DDX and GetDlgItem find the controls by these ids, so each must equal the id in its page's
// dialog template.
enum {
    IDC_ASCII_STRIPLF = 1120,
    IDC_ASCII_RECURSE = 1121,
    IDC_KERMIT_ASCII = 1122,
    IDC_KERMIT_RECURSE = 1123,
    IDC_KERMIT_STRIPPATH = 1124,
    IDC_YMODEM_RECURSE = 1125,
    IDC_YMODEM_STRIPPATH = 1126,
    IDC_YMODEMG_RECURSE = 1130,
    IDC_YMODEMG_STRIPPATH = 1131,
    IDC_ZMODEM_AUTODOWNLOAD = 1052,
    IDC_ZMODEM_MAXERRORS = 1127,
    IDC_ZMODEM_SPIN = 1060,
    IDC_ZMODEM_OVERWRITE = 1051,
    IDC_ZMODEM_RECURSE = 1058,
    IDC_ZMODEM_RESUME = 1053,
    IDC_ZMODEM_STRIPPATH = 1061,
    IDC_ZMODEM_WINDOW = 1054,
};

// These are counts, so the valid indexes are 0 to 6 and 0 to 3. A list that gains an entry needs
// its count raised too, or LoadOptions turns the new last index into -1.
const int kOverwriteChoices = 7;
const int kWindowChoices = 4;

// Only an exact 1 counts as checked. A stored 2, which a check box would take as its indeterminate
// state, becomes 0, and so does -1.
int Flag(int v) { return v == 1 ? 1 : 0; }
// Choice(6, 7) stays 6, while Choice(7, 7) and Choice(-3, 7) give -1, the value with which
// DDX_Radio and DDX_LBIndex select nothing.
int Choice(int v, int count) { return v >= 0 && v < count ? v : -1; }

}  // namespace

void CSetASCIIFilePage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_ASCII_STRIPLF, m_bStripLineFeeds);
    DDX_Check(pDX, IDC_ASCII_RECURSE, m_bRecurse);
}

void CSetKermitPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    // DDX_Radio takes the id of the first button of the group; the member is the zero-based
    // position of the chosen button within that group.
    DDX_Radio(pDX, IDC_KERMIT_ASCII, m_nDataType);
    DDX_Check(pDX, IDC_KERMIT_RECURSE, m_bRecurse);
    DDX_Check(pDX, IDC_KERMIT_STRIPPATH, m_bStripPath);
}

void CSetYmodemPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_YMODEM_RECURSE, m_bRecurse);
    DDX_Check(pDX, IDC_YMODEM_STRIPPATH, m_bStripPath);
}

void CSetYmodemGPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_YMODEMG_RECURSE, m_bRecurse);
    DDX_Check(pDX, IDC_YMODEMG_STRIPPATH, m_bStripPath);
}

BEGIN_MESSAGE_MAP(CSetZmodemPage, CPropertyPage)
    ON_EN_CHANGE(IDC_ZMODEM_MAXERRORS, OnMaxErrorsChange)
END_MESSAGE_MAP()

BOOL CSetZmodemPage::OnInitDialog() {
    // The base call comes first because it runs DoDataExchange, which puts m_nMaxErrors into the
    // edit field before the spin control is tied to it.
    CPropertyPage::OnInitDialog();
    if (HWND spin = ::GetDlgItem(m_hWnd, IDC_ZMODEM_SPIN)) {
        ::SendMessage(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, IDC_ZMODEM_MAXERRORS)), 0);
        ::SendMessage(spin, UDM_SETRANGE32, 0, ZMODEM_MAX_ERRORS_LIMIT);
        ::SendMessage(spin, UDM_SETPOS32, 0, m_nMaxErrors);
    }
    return TRUE;
}

void CSetZmodemPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_ZMODEM_AUTODOWNLOAD, m_bAutoDownload);
    DDX_Text(pDX, IDC_ZMODEM_MAXERRORS, m_nMaxErrors);
    // This check must directly follow the DDX_Text of the same field: when it fails, it returns
    // the focus to the control exchanged last.
    DDV_MinMaxInt(pDX, m_nMaxErrors, 0, ZMODEM_MAX_ERRORS_LIMIT);
    DDX_LBIndex(pDX, IDC_ZMODEM_OVERWRITE, m_nOverwrite);
    DDX_Check(pDX, IDC_ZMODEM_RECURSE, m_bRecurse);
    DDX_Check(pDX, IDC_ZMODEM_RESUME, m_bResume);
    DDX_Check(pDX, IDC_ZMODEM_STRIPPATH, m_bStripPath);
    DDX_LBIndex(pDX, IDC_ZMODEM_WINDOW, m_nWindow);
}

// The number typed so far is kept inside 0 to 1000 at once.
void CSetZmodemPage::OnMaxErrorsChange() {
    // Writing the field raises EN_CHANGE again and re-enters this method. The nested call reads
    // 1000 or 0, finds it in range and writes nothing, which ends the recursion. Typing 1001 thus
    // becomes 1000 and -5 becomes 0, while 12ab is read as 12 and left as typed.
    CString text;
    GetDlgItemText(IDC_ZMODEM_MAXERRORS, text);
    if (text.GetLength() > 260) text = text.Left(260);
    const char* s = text;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return;  // not a number (yet): the check on OK answers it
    // On overflow a value just outside the range stands in for the result: twenty nines give 1001,
    // and the field is set to 1000.
    if (errno == ERANGE) v = (*s == '-') ? -1 : ZMODEM_MAX_ERRORS_LIMIT + 1;
    if (v > ZMODEM_MAX_ERRORS_LIMIT)
        SetDlgItemText(IDC_ZMODEM_MAXERRORS, "1000");
    else if (v < 0)
        SetDlgItemText(IDC_ZMODEM_MAXERRORS, "0");
}

// ---------------------------------------------------------------------------
// The sheet

CSetFileXferProtocolSheet::CSetFileXferProtocolSheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage)
    : CPropertySheet(nIDCaption, pParentWnd, iSelectPage) {
    AddPages();
}

CSetFileXferProtocolSheet::CSetFileXferProtocolSheet(LPCSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : CPropertySheet(pszCaption, pParentWnd, iSelectPage) {
    AddPages();
}

// The order must match the XFER_PAGE_ indexes, because RunFor passes the result of PageOfProtocol
// to SetActivePage. The sheet stores only pointers; the pages are its own members and so live as
// long as it does.
void CSetFileXferProtocolSheet::AddPages() {
    AddPage(&m_ASCIIPage);
    AddPage(&m_KermitPage);
    AddPage(&m_YmodemPage);
    AddPage(&m_YmodemGPage);
    AddPage(&m_ZmodemPage);
}

int CSetFileXferProtocolSheet::PageOfProtocol(int protocol) {
    switch (protocol) {
    case PROTO_ZMODEM: return XFER_PAGE_ZMODEM;
    case PROTO_YMODEM: return XFER_PAGE_YMODEM;
    case PROTO_YMODEMG: return XFER_PAGE_YMODEMG;
    case PROTO_KERMIT: return XFER_PAGE_KERMIT;
    case PROTO_ASCII: return XFER_PAGE_ASCII;
    default: return -1;
    }
}

void CSetFileXferProtocolSheet::LoadOptions(const ProtocolOptions& o) {
    m_ASCIIPage.m_bStripLineFeeds = Flag(o.nAsciiStripLineFeeds);
    m_ASCIIPage.m_bRecurse = Flag(o.nAsciiRecurse);
    m_KermitPage.m_nDataType = Choice(o.nKermitDataType, 2);
    m_KermitPage.m_bRecurse = Flag(o.nKermitRecurse);
    m_KermitPage.m_bStripPath = Flag(o.nKermitStripPath);
    m_YmodemPage.m_bRecurse = Flag(o.nYmodemRecurse);
    m_YmodemPage.m_bStripPath = Flag(o.nYmodemStripPath);
    m_YmodemGPage.m_bRecurse = Flag(o.nYmodemGRecurse);
    m_YmodemGPage.m_bStripPath = Flag(o.nYmodemGStripPath);
    m_ZmodemPage.m_bAutoDownload = Flag(o.nZmodemAutoDownload);
    // A stored 5000 goes in as 1000 and -3 as 0, so an untouched value passes the page's range
    // check on OK.
    m_ZmodemPage.m_nMaxErrors = o.nZmodemMaxErrors < 0                         ? 0
                                : o.nZmodemMaxErrors > ZMODEM_MAX_ERRORS_LIMIT ? ZMODEM_MAX_ERRORS_LIMIT
                                                                               : o.nZmodemMaxErrors;
    m_ZmodemPage.m_nOverwrite = Choice(o.nZmodemOverwrite, kOverwriteChoices);
    m_ZmodemPage.m_bRecurse = Flag(o.nZmodemRecurse);
    m_ZmodemPage.m_bResume = Flag(o.nZmodemResume);
    m_ZmodemPage.m_bStripPath = Flag(o.nZmodemStripPath);
    m_ZmodemPage.m_nWindow = Choice(o.nZmodemWindow, kWindowChoices);
}

// Values are copied back as they stand. An overwrite choice of 9 was loaded as -1, so OK stores -1
// unless the user picks an entry. Pages that were not opened hand back what LoadOptions put in
// them.
void CSetFileXferProtocolSheet::SaveOptions(ProtocolOptions& o) const {
    o.nAsciiStripLineFeeds = m_ASCIIPage.m_bStripLineFeeds;
    o.nAsciiRecurse = m_ASCIIPage.m_bRecurse;
    o.nKermitDataType = m_KermitPage.m_nDataType;
    o.nKermitRecurse = m_KermitPage.m_bRecurse;
    o.nKermitStripPath = m_KermitPage.m_bStripPath;
    o.nYmodemRecurse = m_YmodemPage.m_bRecurse;
    o.nYmodemStripPath = m_YmodemPage.m_bStripPath;
    o.nYmodemGRecurse = m_YmodemGPage.m_bRecurse;
    o.nYmodemGStripPath = m_YmodemGPage.m_bStripPath;
    o.nZmodemAutoDownload = m_ZmodemPage.m_bAutoDownload;
    o.nZmodemMaxErrors = m_ZmodemPage.m_nMaxErrors;
    o.nZmodemOverwrite = m_ZmodemPage.m_nOverwrite;
    o.nZmodemRecurse = m_ZmodemPage.m_bRecurse;
    o.nZmodemResume = m_ZmodemPage.m_bResume;
    o.nZmodemStripPath = m_ZmodemPage.m_bStripPath;
    o.nZmodemWindow = m_ZmodemPage.m_nWindow;
}

INT_PTR CSetFileXferProtocolSheet::RunFor(int protocol, ProtocolOptions& options) {
    int page = PageOfProtocol(protocol);
    // The sheet has no window yet, so this only records which page DoModal opens first.
    SetActivePage(page >= 0 ? page : XFER_PAGE_ASCII);
    SetTitle(DataString(IDS_XFER_SETTING_TITLE));
    // This must precede DoModal, since each page fills its controls from its members when it is
    // created.
    LoadOptions(options);
    INT_PTR r = DoModal();
    if (r == IDOK) SaveOptions(options);
    return r;
}
