// The Com Setting sheet.
#include "SetCommSheet.h"

#include "DataStrings.h"

#include <cstdlib>

namespace {

const int kBuffers[] = {1024, 2048, 4096, 8192};
const int kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

// The number of a list text when it is one of `allowed`, else `old`.
template <size_t N>
int Chosen(const CString& text, const int (&allowed)[N], int old) {
    // With baud 9600 set, "19200" gives 19200, while "19201", "19200 bps" and an empty text all
    // leave 9600. A number too large for a long is clamped by strtol to a value no list holds, so
    // it is refused too.
    if (text.IsEmpty()) return old;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end) return old;
    for (int a : allowed)
        if (a == v) return a;
    return old;
}

CString Decimal(int v) {
    CString s;
    s.Format("%d", v);
    return s;
}

}  // namespace

CSetCommPage::CSetCommPage() : CPropertyPage(IDD_SET_COMM) {}

void CSetCommPage::DoDataExchange(CDataExchange* pDX) {
    // Runs in both directions: members to controls when the page is created, controls to members
    // when its data is taken.
    CPropertyPage::DoDataExchange(pDX);
    DDX_CBString(pDX, IDC_COMM_RXBUFFER, m_strRxBuffer);
    DDX_CBString(pDX, IDC_COMM_TXBUFFER, m_strTxBuffer);
    DDX_CBString(pDX, IDC_COMM_BAUD, m_strBaud);
    DDX_CBString(pDX, IDC_COMM_DATABITS, m_strDataBits);
    DDX_CBString(pDX, IDC_COMM_PARITY, m_strParity);
    DDX_CBString(pDX, IDC_COMM_STOPBITS, m_strStopBits);
    // The ID is that of the group's first button; the member gets the index of the checked one
    // from 0, or -1 when none is checked.
    DDX_Radio(pDX, IDC_COMM_HANDSHAKE, m_nHandshake);
}

CSetModemPage::CSetModemPage() : CPropertyPage(IDD_SET_MODEM) {}

BOOL CSetModemPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The list gets a single entry, the modem name, so m_strModemName must be set before the page
    // is created.
    if (HWND type = ::GetDlgItem(m_hWnd, IDC_MODEM_TYPE)) {
        ::SendMessage(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(static_cast<LPCSTR>(m_strModemName)));
        ::SendMessage(type, CB_SETCURSEL, 0, 0);
    }
    return TRUE;
}

void CSetModemPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_MODEM_ANSWER, m_strAnswer);
    DDX_Text(pDX, IDC_MODEM_HANGUP, m_strHangUp);
    DDX_Text(pDX, IDC_MODEM_INIT, m_strInit);
    DDX_Text(pDX, IDC_MODEM_PREFIX, m_strPrefix);
    DDX_Text(pDX, IDC_MODEM_SUFFIX, m_strSuffix);
    DDX_Text(pDX, IDC_MODEM_VOICE, m_strVoiceSuffix);
}

CSetCommSheet::CSetCommSheet(LPCSTR caption, CWnd* pParent) : CPropertySheet(caption, pParent) {
    // The sheet keeps pointers to the pages, which live as its members. The order of the calls is
    // the order of the tabs.
    AddPage(&m_pageComm);
    AddPage(&m_pageModem);
}

// Loads the members of both pages from the controller; no window needs to exist yet.
void FillCommSheet(CSetCommSheet& sheet, const CConnectionController& c) {
    CSetCommPage& p = sheet.m_pageComm;
    p.m_strRxBuffer = Decimal(c.m_nRxQueueSize);
    p.m_strTxBuffer = Decimal(c.m_nTxQueueSize);
    p.m_strBaud = Decimal(c.m_nBaud);
    p.m_strDataBits = Decimal(c.m_nDataBits);
    p.m_strStopBits = Decimal(c.m_nStopBits);
    p.m_strParity = CString(c.m_chParity);
    // The flow control number serves directly as the radio index, so the buttons must stand in the
    // order of the values 0 to 3.
    p.m_nHandshake = c.m_nFlowControl;
    CSetModemPage& m = sheet.m_pageModem;
    const ModemTexts& t = c.m_ModemTexts;
    m.m_strModemName = t.szName;
    m.m_strAnswer = t.szAnswer;
    m.m_strHangUp = t.szHangUp;
    m.m_strInit = t.szInit;
    m.m_strPrefix = t.szPrefix;
    m.m_strSuffix = t.szSuffix;
    m.m_strVoiceSuffix.Empty();
}

// Sets fields of the controller only and applies nothing to an open port. Each value that is not
// accepted leaves its field as it was: a baud rate of 110 taken from the phone book is not in
// kBauds, yet it survives an OK.
void StoreCommSheet(const CSetCommSheet& sheet, CConnectionController& c) {
    const CSetCommPage& p = sheet.m_pageComm;
    static const int kDataBits[] = {5, 6, 7, 8};
    static const int kStopBits[] = {1, 2};
    c.m_nRxQueueSize = Chosen(p.m_strRxBuffer, kBuffers, c.m_nRxQueueSize);
    c.m_nTxQueueSize = Chosen(p.m_strTxBuffer, kBuffers, c.m_nTxQueueSize);
    c.m_nBaud = Chosen(p.m_strBaud, kBauds, c.m_nBaud);
    c.m_nDataBits = Chosen(p.m_strDataBits, kDataBits, c.m_nDataBits);
    c.m_nStopBits = Chosen(p.m_strStopBits, kStopBits, c.m_nStopBits);
    // Only the first character counts, and only in upper case: "Even" gives 'E', "even" changes
    // nothing. The test for empty comes first because there would be no character to read.
    if (!p.m_strParity.IsEmpty() && CString("NOESM").Find(p.m_strParity[0]) >= 0) c.m_chParity = p.m_strParity[0];
    // Also keeps out the -1 of a group with no button checked.
    if (p.m_nHandshake >= 0 && p.m_nHandshake <= 3) c.m_nFlowControl = p.m_nHandshake;
}

int RunCommSettings(CWnd* parent, CConnectionController& c) {
    CSetCommSheet sheet("", parent);
    sheet.SetTitle(DataString(IDS_COM_SETTING));
    // Must precede DoModal, which creates the pages and shows what their members hold at that
    // moment.
    FillCommSheet(sheet, c);
    int r = static_cast<int>(sheet.DoModal());
    // The page members outlive the dialog's windows, so they can still be read here. After any
    // other result the controller stays unchanged.
    if (r == IDOK) StoreCommSheet(sheet, c);
    return r;
}
