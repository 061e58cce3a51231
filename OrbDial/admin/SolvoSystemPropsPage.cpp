// The system page and the printer dialog.
#include "SolvoSystemPropsPage.h"

#include "AdminIds.h"
#include "Printers.h"

#include <afxcmn.h>

#include <Host.h>
#include <DebugTrace.h>

// Edits the host's system-wide properties and picks the printer for automatic printing.
// LoadFromHost fills the members and replaces values out of range, DoDataExchange moves them to
// and from the controls, and SaveToHost writes them back, so loading belongs before the page is
// shown and saving after the last exchange. Ring counts are held both as the stored number and as
// a combo index, so that a number the combo cannot show is not lost. The printer is held as
// display text and driver, which have to change together.
IMPLEMENT_DYNAMIC(CSolvoSystemPropsPage, CPropertyPage)
IMPLEMENT_DYNAMIC(CPrinterSelectDlg, CDialog)

namespace {
const LONG kDefRings = 2;
const LONG kDefTollRings = 0;
const UINT kDefMaxMessage = 120;
const UINT kDefMinMessage = 1;
const UINT kDefKeepDays = 30;
// More rings than any combo offers; a stored value beyond it selects nothing.
const LONG kMaxRings = 1000;

// The limits are inclusive, and a value outside them gets the default, not the nearest limit: a
// longest message of 4000 seconds becomes 120, not 3600.
void Bound(UINT& v, UINT lo, UINT hi, UINT def, const char* szName) {
    if (v < lo || v > hi) {
        DebugTrace("CSolvoSystemPropsPage::LoadFromHost()\t%s %u out of range, default %u", szName, v, def);
        v = def;
    }
}

// The list's selection of a combo: -1 leaves the member as it is, so that a
// value the combo cannot show survives the page.
void ExchangeRings(CDataExchange* pDX, int nIDC, int& nIndex) {
    HWND h = pDX->PrepareCtrl(nIDC);
    // Stored 12 rings give index 10. If the combo has fewer items, CB_SETCURSEL clears the
    // selection, CB_GETCURSEL later answers -1, and index 10 stays, so 12 is saved again.
    if (pDX->m_bSaveAndValidate) {
        int sel = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
        if (sel >= 0) nIndex = sel;
    } else {
        ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
    }
}
}  // namespace

BEGIN_MESSAGE_MAP(CSolvoSystemPropsPage, CPropertyPage)
    ON_EN_KILLFOCUS(IDC_SYS_MAX_MESSAGE, OnMaxMessageKillFocus)
    ON_EN_KILLFOCUS(IDC_SYS_MIN_MESSAGE, OnMinMessageKillFocus)
    ON_EN_KILLFOCUS(IDC_SYS_KEEP_DAYS, OnExchange)
    ON_CONTROL(CBN_KILLFOCUS, IDC_SYS_RINGS, OnExchange)
    ON_BN_CLICKED(IDC_SYS_AUTOPRINT, OnAutoPrint)
    ON_BN_CLICKED(IDC_SYS_PRINTER_BUTTON, OnPrinter)
END_MESSAGE_MAP()

CSolvoSystemPropsPage::CSolvoSystemPropsPage()
    : CPropertyPage(IDD),
      m_uMaxMessage(kDefMaxMessage),
      m_uMinMessage(kDefMinMessage),
      m_uKeepDays(kDefKeepDays),
      m_nRings(-1),
      m_nTollRings(-1),
      m_lStoredRings(kDefRings),
      m_lStoredTollRings(kDefTollRings),
      m_bAutoPrint(TRUE),
      m_bTollSaver(TRUE) {
    // The defaults show both cases: 2 rings select item 0, while 0 toll-saver rings select nothing
    // and would be saved as 0 again.
    RingsToIndex(m_lStoredRings, &m_nRings);
    RingsToIndex(m_lStoredTollRings, &m_nTollRings);
}

CSolvoSystemPropsPage::~CSolvoSystemPropsPage() = default;

// Stored 2 gives index 0 and 5 gives 3; 1 or 1001 gives -1.
void CSolvoSystemPropsPage::RingsToIndex(LONG lStored, int* pnIndex) {
    *pnIndex = (lStored >= 2 && lStored <= kMaxRings) ? static_cast<int>(lStored - 2) : -1;
}

// Undoes RingsToIndex: index 3 gives 5 rings, and -1 gives lStored, which must be the value the
// index was made from.
LONG CSolvoSystemPropsPage::IndexToRings(int nIndex, LONG lStored) { return nIndex >= 0 ? nIndex + 2 : lStored; }

DWORD CSolvoSystemPropsPage::LoadFromHost(CHost* pHost) {
    DebugTrace("CSolvoSystemPropsPage::LoadFromHost()");
    // Without a host the checks below still run, so the page can be shown with the values it has.
    DWORD dw = ERROR_INVALID_HANDLE;
    if (pHost) {
        dw = pHost->GetSystemProps({{RD_SYS_RINGS, &m_lStoredRings},
                                    {RD_SYS_TOLL_SAVER, &m_bTollSaver},
                                    {RD_SYS_TOLL_SAVER_RINGS, &m_lStoredTollRings},
                                    {RD_SYS_MIN_MESSAGE_SECONDS, &m_uMinMessage},
                                    {RD_SYS_MAX_MESSAGE_SECONDS, &m_uMaxMessage},
                                    {RD_SYS_KEEP_MESSAGE_DAYS, &m_uKeepDays},
                                    {RD_SYS_AUTOPRINT, &m_bAutoPrint},
                                    {RD_SYS_PRINTER_NAME, &m_strPrinter},
                                    {RD_SYS_PRINTER_DRIVER, &m_strDriver}});
    }
    // These limits must match the DDV_MinMaxUInt calls in DoDataExchange; a loaded value outside
    // those would make UpdateData(TRUE) fail until the user corrected it.
    Bound(m_uMinMessage, 0, 3600, kDefMinMessage, "shortest message");
    Bound(m_uMaxMessage, 2, 3600, kDefMaxMessage, "longest message");
    Bound(m_uKeepDays, 1, 90, kDefKeepDays, "days kept");
    // Any nonzero stored flag becomes 1, because DDX_Check expects a button state and not an
    // arbitrary number.
    m_bTollSaver = m_bTollSaver ? TRUE : FALSE;
    m_bAutoPrint = m_bAutoPrint ? TRUE : FALSE;
    RingsToIndex(m_lStoredRings, &m_nRings);
    RingsToIndex(m_lStoredTollRings, &m_nTollRings);
    return dw;
}

void CSolvoSystemPropsPage::SaveToHost(CHost* pHost) {
    DebugTrace("CSolvoSystemPropsPage::SaveToHost()");
    if (!pHost) return;
    LONG lRings = IndexToRings(m_nRings, m_lStoredRings);
    LONG lTollRings = IndexToRings(m_nTollRings, m_lStoredTollRings);
    DWORD dw = pHost->SetSystemProps({{RD_SYS_RINGS, lRings},
                                      {RD_SYS_TOLL_SAVER_RINGS, lTollRings},
                                      {RD_SYS_MIN_MESSAGE_SECONDS, static_cast<ULONG>(m_uMinMessage)},
                                      {RD_SYS_MAX_MESSAGE_SECONDS, static_cast<ULONG>(m_uMaxMessage)},
                                      {RD_SYS_KEEP_MESSAGE_DAYS, static_cast<ULONG>(m_uKeepDays)},
                                      {RD_SYS_AUTOPRINT, static_cast<LONG>(m_bAutoPrint)},
                                      {RD_SYS_PRINTER_NAME, static_cast<const char*>(m_strPrinter)},
                                      {RD_SYS_PRINTER_DRIVER, static_cast<const char*>(m_strDriver)}});
    if (dw != 0) AfxMessageBox(IDS_SYSTEM_WRITE_FAILED, MB_OK);
}

void CSolvoSystemPropsPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SYS_TOLL_LABEL1, m_tollLabel1);
    DDX_Control(pDX, IDC_SYS_TOLL_LABEL2, m_tollLabel2);
    DDX_Control(pDX, IDC_SYS_TOLL_LABEL3, m_tollLabel3);
    DDX_Control(pDX, IDC_SYS_TOLL_RINGS, m_comboTollRings);
    // Each DDV call has to follow its own DDX call, since a refusal puts the focus on the control
    // exchanged last. A refusal also ends the exchange: with 0 days to keep, the rings, the check
    // box and the printer text are not read.
    DDX_Text(pDX, IDC_SYS_MAX_MESSAGE, m_uMaxMessage);
    DDV_MinMaxUInt(pDX, m_uMaxMessage, 2, 3600);
    DDX_Text(pDX, IDC_SYS_MIN_MESSAGE, m_uMinMessage);
    DDV_MinMaxUInt(pDX, m_uMinMessage, 0, 3600);
    DDX_Text(pDX, IDC_SYS_KEEP_DAYS, m_uKeepDays);
    DDV_MinMaxUInt(pDX, m_uKeepDays, 1, 90);
    ExchangeRings(pDX, IDC_SYS_RINGS, m_nRings);
    ExchangeRings(pDX, IDC_SYS_TOLL_RINGS, m_nTollRings);
    DDX_Check(pDX, IDC_SYS_AUTOPRINT, m_bAutoPrint);
    DDX_Text(pDX, IDC_SYS_PRINTER, m_strPrinter);
}

BOOL CSolvoSystemPropsPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Must come after the base class call, whose first exchange attaches the label and combo
    // members to their windows. The hidden combo's ring count is still saved.
    if (!m_bTollSaver) {
        m_comboTollRings.EnableWindow(FALSE);
        m_comboTollRings.ShowWindow(SW_HIDE);
        m_tollLabel1.ShowWindow(SW_HIDE);
        m_tollLabel2.ShowWindow(SW_HIDE);
        m_tollLabel3.ShowWindow(SW_HIDE);
    }
    if (CWnd* p = GetDlgItem(IDC_SYS_PRINTER_BUTTON)) p->EnableWindow(m_bAutoPrint);
    SetDlgItemText(IDC_SYS_PRINTER, m_strPrinter);
    return TRUE;
}

// The field just left wins: with a shortest message of 30, lowering the longest to 10 makes both
// 10. When the exchange fails nothing is adjusted, as the members may be only partly updated.
void CSolvoSystemPropsPage::OnMaxMessageKillFocus() {
    if (!UpdateData(TRUE)) return;
    if (m_uMaxMessage < m_uMinMessage) {
        m_uMinMessage = m_uMaxMessage;
        UpdateData(FALSE);
    }
}

// The mirror case: with a longest message of 120, raising the shortest to 200 makes both 200.
void CSolvoSystemPropsPage::OnMinMessageKillFocus() {
    if (!UpdateData(TRUE)) return;
    if (m_uMinMessage > m_uMaxMessage) {
        m_uMaxMessage = m_uMinMessage;
        UpdateData(FALSE);
    }
}

void CSolvoSystemPropsPage::OnExchange() { UpdateData(TRUE); }

// Takes the first printer that is not on the fax driver's port, whether the click set or cleared
// the box. pFound points into the vector, which must therefore not change while it is in use.
void CSolvoSystemPropsPage::OnAutoPrint() {
    std::vector<CAdminPrinter> printers;
    const CAdminPrinter* pFound = nullptr;
    if (EnumAdminPrinters(&printers) == 0) {
        for (const CAdminPrinter& p : printers)
            if (p.strPort != ADMIN_FAX_PORT) {
                pFound = &p;
                break;
            }
    }
    if (pFound) {
        // Auto print follows the check box, even when another field refuses.
        if (!UpdateData(TRUE)) m_bAutoPrint = IsDlgButtonChecked(IDC_SYS_AUTOPRINT) == BST_CHECKED;
        // Set after UpdateData(TRUE), which would otherwise read the control's old text back into
        // m_strPrinter.
        m_strPrinter = PrinterText(*pFound);
        SetDlgItemText(IDC_SYS_PRINTER, m_strPrinter);
        m_strDriver = pFound->strDriver;
    } else {
        // Reached both when the enumeration fails and when only fax printers exist;
        // UpdateData(FALSE) then clears the check box the user has just clicked.
        m_bAutoPrint = FALSE;
        m_strPrinter.Empty();
        m_strDriver.Empty();
        SetDlgItemText(IDC_SYS_PRINTER, "");
        AfxMessageBox(IDS_NO_AUTOPRINT_PRINTER, MB_OK);
        UpdateData(FALSE);
    }
    if (CWnd* p = GetDlgItem(IDC_SYS_PRINTER_BUTTON)) p->EnableWindow(m_bAutoPrint);
}

void CSolvoSystemPropsPage::OnPrinter() {
    CPrinterSelectDlg dlg;
    if (dlg.DoModal() == IDOK) {
        // The text goes into the control and reaches m_strPrinter with the next UpdateData(TRUE);
        // the driver has no control, so its member is set directly.
        SetDlgItemText(IDC_SYS_PRINTER, dlg.m_strSelected);
        m_strDriver = dlg.m_strDriver;
    }
}

// ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPrinterSelectDlg, CDialog)
    ON_LBN_SELCHANGE(IDC_PRINTER_LIST, OnSelChange)
    ON_LBN_DBLCLK(IDC_PRINTER_LIST, OnDblClk)
END_MESSAGE_MAP()

CPrinterSelectDlg::CPrinterSelectDlg(CWnd* pParent) : CDialog(IDD, pParent) {}
CPrinterSelectDlg::~CPrinterSelectDlg() = default;

void CPrinterSelectDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PRINTER_LIST, m_list);
    DDX_LBString(pDX, IDC_PRINTER_LIST, m_strSelected);
}

BOOL CPrinterSelectDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    std::vector<CAdminPrinter> printers;
    DWORD dw = EnumAdminPrinters(&printers);
    if (dw == ERROR_NOT_ENOUGH_MEMORY) {
        AfxMessageBox(IDS_PRINTERS_NO_MEMORY, MB_OK);
    } else if (dw != 0) {
        AfxMessageBox(IDS_PRINTERS_FAILED, MB_OK);
    } else {
        for (const CAdminPrinter& p : printers) {
            if (p.strPort == ADMIN_FAX_PORT) continue;
            // The two adds must stay paired and the list must keep insertion order, because OnOK
            // uses the selected index to find the driver.
            m_list.AddString(PrinterText(p));
            m_astrDrivers.Add(p.strDriver);
        }
        if (m_list.GetCount() == 0) AfxMessageBox(IDS_PRINTERS_NONE, MB_OK);
    }
    // SetCurSel sends no selection message, so m_strSelected is filled only by a later exchange,
    // at the latest the one in CDialog::OnOK. On an empty list nothing is selected.
    m_list.SetCurSel(0);
    return TRUE;
}

void CPrinterSelectDlg::OnSelChange() { UpdateData(TRUE); }

void CPrinterSelectDlg::OnDblClk() {
    int i = m_list.GetCurSel();
    if (i >= 0) m_list.GetText(i, m_strSelected);
    UpdateData(TRUE);
    OnOK();
}

// The selection must be read before CDialog::OnOK closes the dialog. With nothing selected
// m_strDriver stays as it was.
void CPrinterSelectDlg::OnOK() {
    int i = m_list.GetCurSel();
    if (i >= 0 && i < m_astrDrivers.GetSize()) m_strDriver = m_astrDrivers[i];
    DebugTrace("Selected Printer Driver = <%s>", static_cast<const char*>(m_strDriver));
    CDialog::OnOK();
}
