// The pager-service list dialog.
#include "PagerServicesDlg.h"

namespace {
// The protocols the dialog offers: one row, the alphanumeric paging protocol.
struct ProtocolRow {
    UINT nString;
    // Kept as the item data of list rows and written to the file as the service's protocol.
    long lProtocol;
};
// The position here is also the combo row and the value of m_nProtocol, so OnInitDialog must add
// the rows in this order.
const ProtocolRow kProtocols[] = {{CPagerServicesDlg::IDS_TAP, PAGER_PROTOCOL_TAP}};
}  // namespace

BEGIN_MESSAGE_MAP(CPagerServicesDlg, CDialog)
    ON_BN_CLICKED(CPagerServicesDlg::IDC_ADD, OnAdd)
    ON_BN_CLICKED(CPagerServicesDlg::IDC_CHANGE, OnChange)
    ON_BN_CLICKED(CPagerServicesDlg::IDC_DELETE, OnDelete)
    ON_NOTIFY(LVN_ITEMCHANGED, CPagerServicesDlg::IDC_LIST, OnItemChanged)
END_MESSAGE_MAP()

CPagerServicesDlg::CPagerServicesDlg(CWnd* pParent) : CDialog(IDD, pParent), m_strFile(PagerServicesFile()) {}

// The exchange also attaches m_list to its window, so the list cannot be used before the first
// transfer, which CDialog::OnInitDialog makes. The length limits are those WritePagerServices
// insists on.
void CPagerServicesDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_ACCESS, m_strAccess);
    DDV_MaxChars(pDX, m_strAccess, PAGER_ACCESS_LIMIT);
    DDX_Text(pDX, IDC_NAME, m_strName);
    DDV_MaxChars(pDX, m_strName, PAGER_NAME_LIMIT);
    DDX_Control(pDX, IDC_LIST, m_list);
    DDX_CBIndex(pDX, IDC_PROTOCOL, m_nProtocol);
}

BOOL CPagerServicesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (const ProtocolRow& r : kProtocols) {
        CString s;
        s.LoadString(r.nString);
        ::SendDlgItemMessage(m_hWnd, IDC_PROTOCOL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.GetString()));
    }
    ::SendDlgItemMessage(m_hWnd, IDC_PROTOCOL, CB_SETCURSEL, 0, 0);
    CRect rc;
    m_list.GetClientRect(&rc);
    CString name, access;
    name.LoadString(IDS_COLUMN_NAME);
    access.LoadString(IDS_COLUMN_ACCESS);
    m_list.InsertColumn(0, name, LVCFMT_LEFT, rc.Width() / 3);
    // The second column takes the remainder, so rounding leaves no gap: a width of 100 splits into
    // 33 and 67.
    m_list.InsertColumn(1, access, LVCFMT_LEFT, rc.Width() - rc.Width() / 3);
    int i = 0;
    for (const PagerService& s : ReadPagerServices(m_strFile)) {
        int n = m_list.InsertItem(i++, s.name);
        m_list.SetItemText(n, 1, s.access);
        m_list.SetItemData(n, static_cast<DWORD_PTR>(s.protocol));
    }
    m_nProtocol = 0;
    return TRUE;
}

// Reads the edits into the members and refuses what the file could not hold, so that one bad row
// does not make WritePagerServices reject the whole list on OK.
BOOL CPagerServicesDlg::CheckFields() {
    if (!UpdateData(TRUE)) return FALSE;
    if (m_strName.IsEmpty() || m_strAccess.IsEmpty()) {
        AfxMessageBox(IDS_NEED_NAME_AND_NUMBER, MB_OK);
        return FALSE;
    }
    // The name becomes a section and a key of the file.
    if (!IsPagerServiceName(m_strName)) {
        AfxMessageBox(IDS_BAD_SERVICE, MB_OK);
        return FALSE;
    }
    return TRUE;
}

// Selecting a row sends LVN_ITEMCHANGED, so OnItemChanged then fills the edits from it.
void CPagerServicesDlg::Select(int n) {
    m_list.SetItemState(n, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CPagerServicesDlg::OnAdd() {
    if (!CheckFields()) return;
    // Names become section names, which the profile functions match without regard to case: "Acme"
    // and "ACME" would share one section.
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        if (m_list.GetItemText(i, 0).CompareNoCase(m_strName) == 0) {
            AfxMessageBox(IDS_NAME_TAKEN, MB_OK);
            return;
        }
    // The index is -1 when the combo has no selection; TAP is used then.
    long protocol = m_nProtocol >= 0 && m_nProtocol < static_cast<int>(std::size(kProtocols))
                        ? kProtocols[m_nProtocol].lProtocol
                        : PAGER_PROTOCOL_TAP;
    int n = m_list.InsertItem(m_list.GetItemCount(), m_strName);
    m_list.SetItemText(n, 1, m_strAccess);
    m_list.SetItemData(n, static_cast<DWORD_PTR>(protocol));
    Select(n);
    m_bChanged = TRUE;
}

void CPagerServicesDlg::OnChange() {
    if (!CheckFields()) return;
    int n = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (n < 0) return;
    m_list.SetItemText(n, 0, m_strName);
    m_list.SetItemText(n, 1, m_strAccess);
    m_bChanged = TRUE;
}

// The selection moves to the row that takes the deleted one's place, or to the new last row. Of
// three rows, deleting row 1 selects row 1 again, and deleting row 2 leaves two rows and selects
// row 1.
void CPagerServicesDlg::OnDelete() {
    int n = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (n < 0) {
        AfxMessageBox(IDS_NO_SELECTION, MB_OK);
        return;
    }
    m_list.DeleteItem(n);
    m_bChanged = TRUE;
    int count = m_list.GetItemCount();
    if (count > 0) {
        Select(n < count ? n : count - 1);
    } else {
        // With no row left to select, no notice will refresh the edits, so they are cleared here.
        m_strName.Empty();
        m_strAccess.Empty();
        UpdateData(FALSE);
    }
}

void CPagerServicesDlg::OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult) {
    const NMLISTVIEW* p = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
    *pResult = 0;
    // The list reports every state change, including focus moves and the row losing the selection.
    // Only the step from unselected to selected should load the edits.
    if (!(p->uChanged & LVIF_STATE) || !(p->uNewState & LVIS_SELECTED) || (p->uOldState & LVIS_SELECTED)) return;
    m_strName = m_list.GetItemText(p->iItem, 0);
    m_strAccess = m_list.GetItemText(p->iItem, 1);
    long protocol = static_cast<long>(m_list.GetItemData(p->iItem));
    // A protocol the dialog does not offer leaves -1, which shows the combo with no selection.
    m_nProtocol = -1;
    for (int i = 0; i < static_cast<int>(std::size(kProtocols)); ++i)
        if (kProtocols[i].lProtocol == protocol) m_nProtocol = i;
    UpdateData(FALSE);
}

// The window still exists after the base call, which only ends the modal loop, so the rows can
// still be read. Without a change the file is not touched.
void CPagerServicesDlg::OnOK() {
    CDialog::OnOK();
    if (!m_bChanged) return;
    std::vector<PagerService> services;
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        services.push_back({m_list.GetItemText(i, 0), m_list.GetItemText(i, 1),
                            static_cast<long>(m_list.GetItemData(i))});
    WritePagerServices(m_strFile, services);
}
