// The users page.
#include "UsersPage.h"

#include "AdminIds.h"
#include "SetWizPage.h"
#include "UserPages.h"
#include "WizardPages.h"

#include <memory>

#include <Host.h>
#include <DebugTrace.h>
#include <Util.h>

// Lists the host's mailboxes as a flat, sorted tree and runs the commands on them. An item's text
// is the user name and its data the mailbox kind, so the buttons can be set without asking the
// host, while m_strFaxMailbox names the one item shown bold. The wizard and the properties sheet
// take the same path: a CUserPageSet is made through the factory, its pages are loaded before
// DoModal, and SavePages writes them afterwards in the order SaveOrder gives for the kind.
IMPLEMENT_DYNAMIC(CUsersPage, CPropertyPage)

namespace {
const char kUserKey[] = "Software\\NorvelTelvix\\User";
}

CUsersTreeCtrl::~CUsersTreeCtrl() = default;

void CUsersTreeCtrl::SetStyleBits(DWORD dwBits, BOOL bSet) {
    DWORD dw = static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE));
    dw = bSet ? (dw | dwBits) : (dw & ~dwBits);
    ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(dw));
    // Windows caches frame data, so a changed style may not show until SWP_FRAMECHANGED has it
    // recomputed. The other flags make the zero position and size ignored.
    SetWindowPos(NULL, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

BEGIN_MESSAGE_MAP(CUsersPage, CPropertyPage)
    ON_BN_CLICKED(IDC_USERS_NEW, OnNewUser)
    ON_BN_CLICKED(IDC_USERS_PROPERTIES, OnProperties)
    ON_NOTIFY(NM_DBLCLK, IDC_USERS_TREE, OnDblClkTree)
    ON_BN_CLICKED(IDC_USERS_DELETE, OnDeleteUser)
    ON_BN_CLICKED(IDC_USERS_FAXMAILBOX, OnSetFaxMailbox)
    ON_NOTIFY(TVN_SELCHANGED, IDC_USERS_TREE, OnSelChangedTree)
END_MESSAGE_MAP()

CUsersPage::CUsersPage(CHost* pHost) : CPropertyPage(IDD), m_pPages(nullptr), m_pHost(pHost) {
    if (m_pHost) m_pHost->AddRef();
}

CUsersPage::~CUsersPage() {
    // Balances the AddRef of the constructor.
    if (m_pHost) m_pHost->Release();
    m_pHost = nullptr;
    m_imageList.DeleteImageList();
}

void CUsersPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_USERS_PROPERTIES, m_btnProperties);
    DDX_Control(pDX, IDC_USERS_DELETE, m_btnDelete);
    DDX_Control(pDX, IDC_USERS_TREE, m_tree);
}

// The exchange only attaches controls and has no values to validate, so it does not hold the user
// on the page.
BOOL CUsersPage::OnKillActive() { return UpdateData(TRUE); }

int CUsersPage::ImageOf(const char* szUser, long lKind) const {
    // Tested before the kind, so the fax mailbox keeps its own image whatever its kind. The
    // comparison is case-sensitive, and a kind matching none of the tests falls through to the
    // messages image.
    if (m_strFaxMailbox == szUser) return USER_IMAGE_FAX_MAILBOX;
    if (lKind == MAILBOX_FAX_ON_DEMAND) return USER_IMAGE_FOD;
    if (lKind == MAILBOX_VOICE_ON_DEMAND) return USER_IMAGE_VOD;
    return USER_IMAGE_MESSAGES;
}

BOOL CUsersPage::OnInitDialog() {
    DebugTrace("CUsersPage::OnInitDialog()");
    CStringArray users;
    if (m_pHost) {
        // Must be known before the first AddUserItem, which compares each name with it for the
        // image and the bold state.
        m_pHost->GetSystemProps({{RD_SYS_FAX_MAILBOX, &m_strFaxMailbox}});
        m_pHost->GetAllUsers(&users);
    }
    // The base call runs DoDataExchange, which attaches m_tree and the buttons; no call on them
    // may come earlier.
    CPropertyPage::OnInitDialog();

    m_imageList.Create(18, 18, ILC_MASK | ILC_COLOR24, 6, 4);
    const UINT pairs[][2] = {{IDB_USER_MESSAGES, IDB_USER_MESSAGES_MASK},
                             {IDB_USER_VOICE, IDB_USER_VOICE_MASK},
                             {IDB_USER_FAX, IDB_USER_FAX_MASK},
                             {IDB_USER_FAXMAILBOX, IDB_USER_FAXMAILBOX_MASK}};
    for (const auto& p : pairs) {
        CBitmap image, mask;
        image.LoadBitmap(p[0]);
        mask.LoadBitmap(p[1]);
        // Add copies the pictures into the list, so both bitmaps can go at the end of each round.
        m_imageList.Add(&image, &mask);
    }
    // The tree only refers to the list and does not own it, which is why the list is a member and
    // not a local.
    m_tree.SetImageList(&m_imageList, TVSIL_NORMAL);

    // Without a host the array is empty, so the loop body never reaches the null m_pHost.
    for (INT_PTR i = 0; i < users.GetSize(); ++i) {
        // A kind that cannot be read shows as a messages mailbox of kind 0,
        // which opens no pages.
        LONG lKind = 0;
        m_pHost->GetUserProps(users[i], {{RD_TYPEOF_MAILBOX, &lKind}});
        AddUserItem(users[i], lKind);
    }
    // Because items are inserted sorted, this is the first name in sort order, not the first one
    // the host listed.
    HTREEITEM hRoot = m_tree.GetRootItem();
    if (hRoot) m_tree.SelectItem(hRoot);
    m_tree.SetStyleBits(TVS_SHOWSELALWAYS, TRUE);
    // Called directly as well, since an empty tree sends no selection change that would set the
    // buttons.
    UpdateButtons(m_tree.GetSelectedItem());
    if (!m_pHost) {
        // Nothing to list or change without the host.
        for (int id : {IDC_USERS_NEW, IDC_USERS_PROPERTIES, IDC_USERS_DELETE, IDC_USERS_FAXMAILBOX})
            if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
    }
    return TRUE;
}

HTREEITEM CUsersPage::AddUserItem(const char* szUser, long lKind) {
    int nImage = ImageOf(szUser, lKind);
    BOOL bFax = m_strFaxMailbox == szUser;
    // The image is passed twice, for the normal and the selected state, so selecting an item does
    // not change its picture. The kind travels as item data and is read back by UpdateButtons and
    // OnSetFaxMailbox.
    return m_tree.InsertItem(TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE, szUser, nImage,
                             nImage, bFax ? TVIS_BOLD : 0, TVIS_BOLD, static_cast<LPARAM>(lKind), TVI_ROOT, TVI_SORT);
}

// Properties and delete need a selected user; the fax mailbox can be
// neither deleted nor made the fax mailbox again, and only a messages
// mailbox can become it.
void CUsersPage::UpdateButtons(HTREEITEM hItem) {
    CWnd* pFax = GetDlgItem(IDC_USERS_FAXMAILBOX);
    if (!hItem || !m_pHost) {
        if (pFax) pFax->EnableWindow(FALSE);
        m_btnDelete.EnableWindow(FALSE);
        m_btnProperties.EnableWindow(FALSE);
        return;
    }
    CString strUser = m_tree.GetItemText(hItem);
    long lKind = static_cast<long>(m_tree.GetItemData(hItem));
    BOOL bFaxMailbox = strUser == m_strFaxMailbox;
    // A fax-on-demand mailbox, for example, leaves this button off but delete and properties on;
    // the current fax mailbox leaves only properties on.
    if (pFax) pFax->EnableWindow(lKind == MAILBOX_MESSAGES && !bFaxMailbox);
    m_btnDelete.EnableWindow(!bFaxMailbox);
    m_btnProperties.EnableWindow(TRUE);
}

void CUsersPage::OnSelChangedTree(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* pnm = reinterpret_cast<NMTREEVIEW*>(pNMHDR);
    // The item gaining the selection; it is null when nothing is selected any more, and
    // UpdateButtons then turns the three buttons off.
    UpdateButtons(pnm->itemNew.hItem);
    *pResult = 0;
}

void CUsersPage::OnProperties() {
    HTREEITEM h = m_tree.GetSelectedItem();
    // The temporary string lives until the call returns, so the name stays valid while the modal
    // sheet is open.
    if (h) EditUserProperties(m_tree.GetItemText(h));
}

void CUsersPage::OnDblClkTree(NMHDR*, LRESULT* pResult) {
    OnProperties();
    *pResult = 0;
}

void CUsersPage::OnSetFaxMailbox() {
    HTREEITEM hSel = m_tree.GetSelectedItem();
    if (!hSel || !m_pHost) return;
    CString strUser = m_tree.GetItemText(hSel);
    // Checked again although the button is disabled in these cases, because the owner can call
    // this command directly.
    if (strUser.IsEmpty() || static_cast<long>(m_tree.GetItemData(hSel)) != MAILBOX_MESSAGES) return;
    DebugTrace("CUsersPage::OnSetFaxMailbox( %s )", static_cast<const char*>(strUser));
    // All users are root items, so walking the siblings reaches each one. The old mark is removed
    // before the new one is set: if the selected user already is the fax mailbox, it is unmarked
    // here and marked again below.
    for (HTREEITEM h = m_tree.GetRootItem(); h; h = m_tree.GetNextSiblingItem(h)) {
        if (m_tree.GetItemText(h) == m_strFaxMailbox) {
            m_tree.SetItemState(h, 0, TVIS_BOLD);
            m_tree.SetItemImage(h, USER_IMAGE_MESSAGES, USER_IMAGE_MESSAGES);
            break;
        }
    }
    m_tree.SetItemState(hSel, TVIS_BOLD, TVIS_BOLD);
    m_tree.SetItemImage(hSel, USER_IMAGE_FAX_MAILBOX, USER_IMAGE_FAX_MAILBOX);
    m_strFaxMailbox = strUser;
    m_pHost->SetSystemProps({{RD_SYS_FAX_MAILBOX, static_cast<const char*>(m_strFaxMailbox)}});
    // The selection has not moved, so no notification will call UpdateButtons; the two buttons
    // that no longer apply are turned off by hand.
    if (CWnd* w = GetDlgItem(IDC_USERS_FAXMAILBOX)) w->EnableWindow(FALSE);
    m_btnDelete.EnableWindow(FALSE);
}

void CUsersPage::OnDeleteUser() {
    HTREEITEM hSel = m_tree.GetSelectedItem();
    if (!hSel || !m_pHost) return;
    CString strUser = m_tree.GetItemText(hSel);
    if (strUser.IsEmpty() || strUser == m_strFaxMailbox) return;
    CString strAsk;
    AfxFormatString1(strAsk, IDS_DELETE_USER_ASK, strUser);
    if (AfxMessageBox(strAsk, MB_YESNO) != IDYES) return;
    DebugTrace("CUsersPage::OnDeleteUser( %s )", static_cast<const char*>(strUser));
    // The host goes first: when it refuses, the tree, the registry and the groups are left as they
    // were.
    if (m_pHost->DeleteUser(strUser) != 0) {
        AfxMessageBox(IDS_DELETE_USER_FAILED, MB_OK);
        return;
    }
    m_tree.DeleteItem(hSel);

    // The phone program must not start next time as a user that is gone.
    CString strOwn;
    if (dwRegGetValue(HKEY_CURRENT_USER, kUserKey, "UserName", strOwn) == 0 && strOwn.CompareNoCase(strUser) == 0)
        dwRegSetValue(HKEY_CURRENT_USER, kUserKey, "UserName", "");

    CStringArray groups;
    if (HrGetGroups(groups, NULL)) {
        for (INT_PTR i = 0; i < groups.GetSize(); ++i) {
            if (!HrIsGroupUser(groups[i], strUser)) continue;
            // The default is compared only in groups the user belongs to, and it is reset before
            // the membership is removed.
            if (HrGetGroupDefault(groups[i]).CompareNoCase(strUser) == 0) HrSetGroupDefault(groups[i], "");
            HrDeleteGroupUser(groups[i], strUser);
        }
    }
    // Deleting the item has moved the selection, so the buttons are set for whichever item holds
    // it now, or for none.
    UpdateButtons(m_tree.GetSelectedItem());
}

namespace {
// The nine user pages of one sheet, owned for the sheet's time.
class CUserPageSet {
public:
    // FALSE when the program lacks one of them.
    BOOL Make(int nWizard) {
        UserPageFactory pfn = GetUserPageFactory();
        if (!pfn) return FALSE;
        for (int i = 0; i < USER_PAGE_COUNT; ++i) {
            // The set takes ownership of the new page at the index of its enum value. If a later
            // page is missing, those already made are freed with the set.
            m_pages[i].reset(pfn(static_cast<EUserPage>(i), nWizard));
            if (!m_pages[i]) return FALSE;
        }
        return TRUE;
    }
    CUserPage* operator[](EUserPage e) const { return m_pages[e].get(); }

private:
    std::unique_ptr<CUserPage> m_pages[USER_PAGE_COUNT];
};

// What is saved for each kind, in order; the first page creates a new mailbox.
std::vector<EUserPage> SaveOrder(long lKind) {
    switch (lKind) {
    case MAILBOX_MESSAGES:
        return {USER_PAGE_GENERAL, USER_PAGE_GREETINGS, USER_PAGE_INFORMATION, USER_PAGE_MSG_OPTIONS,
                USER_PAGE_NOTIFICATION};
    case MAILBOX_VOICE_ON_DEMAND: return {USER_PAGE_VOD, USER_PAGE_GREETINGS, USER_PAGE_VOD_CONFIG};
    case MAILBOX_FAX_ON_DEMAND:
        return {USER_PAGE_FOD, USER_PAGE_GREETINGS, USER_PAGE_INFORMATION, USER_PAGE_MSG_OPTIONS,
                USER_PAGE_FOD_CONFIG};
    // An unknown kind has no pages, so SavePages writes nothing for it.
    default: return {};
    }
}

// Writes the pages of the kind. For a new mailbox (no name yet) the first
// page creates it: when that fails nothing more is written (FALSE).
BOOL SavePages(const CUserPageSet& pages, long lKind, CHost* pHost, CString& strUser) {
    // Noted before the loop, because the first page's SaveToHost fills in strUser.
    const bool bCreating = strUser.IsEmpty();
    std::vector<EUserPage> order = SaveOrder(lKind);
    for (size_t i = 0; i < order.size(); ++i) {
        BOOL bSaved = pages[order[i]]->SaveToHost(pHost, strUser);
        // Only a failed creation stops the loop. A later page that fails, or any page of an
        // existing mailbox, does not keep the rest from being written, and the answer is still
        // TRUE.
        if (i == 0 && bCreating && (!bSaved || strUser.IsEmpty())) return FALSE;
    }
    return TRUE;
}
}  // namespace

void CUsersPage::OnNewUser() {
    DebugTrace("CUsersPage::OnNewUser()");
    if (!m_pHost) return;
    // Declared before the sheet and so destroyed after it; the sheet holds only plain pointers to
    // these pages.
    CUserPageSet pages;
    if (!pages.Make(TRUE)) {
        DebugTrace("CUsersPage::OnNewUser()	the mailbox pages are missing");
        return;
    }
    CWizWelcomePage welcome;
    CMailboxPage kind;
    CPtrArray list;
    // One path per kind follows the two opening pages. The greetings page belongs to all three, so
    // the same object stands at indexes 3, 7 and 10.
    const CPropertyPage* entries[] = {&welcome,
                                      &kind,
                                      pages[USER_PAGE_GENERAL],
                                      pages[USER_PAGE_GREETINGS],
                                      pages[USER_PAGE_INFORMATION],
                                      pages[USER_PAGE_MSG_OPTIONS],
                                      pages[USER_PAGE_FOD],
                                      pages[USER_PAGE_GREETINGS],
                                      pages[USER_PAGE_FOD_CONFIG],
                                      pages[USER_PAGE_VOD],
                                      pages[USER_PAGE_GREETINGS],
                                      pages[USER_PAGE_VOD_CONFIG],
                                      pages[USER_PAGE_NOTIFICATION]};
    CString strCaption;
    strCaption.LoadString(IDS_MAILBOX_SHEET);
    CPropertySheet sheet(strCaption);
    for (const CPropertyPage* p : entries) {
        sheet.AddPage(const_cast<CPropertyPage*>(p));
        // Filled in step with the sheet, so an index means the same page in both.
        list.Add(const_cast<CPropertyPage*>(p));
    }
    sheet.SetWizardMode();
    // Each page is loaded once here, although the greetings page is in the sheet three times.
    for (EUserPage e : {USER_PAGE_GENERAL, USER_PAGE_INFORMATION, USER_PAGE_GREETINGS, USER_PAGE_MSG_OPTIONS,
                        USER_PAGE_FOD, USER_PAGE_FOD_CONFIG, USER_PAGE_VOD, USER_PAGE_VOD_CONFIG,
                        USER_PAGE_NOTIFICATION})
        pages[e]->LoadFromHost(m_pHost, NULL);

    m_pPages = &list;
    INT_PTR nResult = sheet.DoModal();
    // The list is a local, so the pointer must not outlive the modal loop.
    m_pPages = nullptr;
    // A sheet in wizard mode answers ID_WIZFINISH, not IDOK; any other result leaves without
    // writing.
    if (nResult != ID_WIZFINISH) return;

    long lKind = kind.m_lKind;
    // The empty name tells SavePages to create the mailbox; the first page hands back the name
    // used for the new tree item.
    CString strUser;
    if (!SavePages(pages, lKind, m_pHost, strUser)) {
        DebugTrace("CUsersPage::OnNewUser()	the mailbox was not created");
        return;
    }
    HTREEITEM h = AddUserItem(strUser, lKind);
    if (h) m_tree.SelectItem(h);
}

void CUsersPage::EditUserProperties(const char* szUser) {
    DebugTrace("CUsersPage::EditUserProperties( %s )", szUser ? szUser : "");
    if (!m_pHost || !szUser || !*szUser) return;
    CUserPageSet pages;
    if (!pages.Make(FALSE)) {
        DebugTrace("CUsersPage::EditUserProperties()	the mailbox pages are missing");
        return;
    }
    for (EUserPage e : {USER_PAGE_GENERAL, USER_PAGE_VOD, USER_PAGE_FOD}) pages[e]->SetUserExists(TRUE);
    // A kind that cannot be read leaves the one held before.
    LONG lKind = g_lMailboxType;
    // Read through a local, so a failed call cannot disturb the shared g_lMailboxType, which
    // chooses the pages below and the save order after OK.
    if (m_pHost->GetUserProps(szUser, {{RD_TYPEOF_MAILBOX, &lKind}}) == 0) g_lMailboxType = lKind;

    std::vector<EUserPage> load, add;
    switch (g_lMailboxType) {
    case MAILBOX_MESSAGES:
        // Loaded with information before greetings, while the tabs and the later save use
        // SaveOrder, where greetings comes first.
        load = {USER_PAGE_GENERAL, USER_PAGE_INFORMATION, USER_PAGE_GREETINGS, USER_PAGE_MSG_OPTIONS,
                USER_PAGE_NOTIFICATION};
        add = SaveOrder(MAILBOX_MESSAGES);
        break;
    case MAILBOX_VOICE_ON_DEMAND:
    case MAILBOX_FAX_ON_DEMAND:
        load = add = SaveOrder(g_lMailboxType);
        break;
    default:
        DebugTrace("CUsersPage::EditUserProperties()	mailbox kind %ld has no pages", g_lMailboxType);
        return;
    }
    CString strCaption;
    strCaption.LoadString(IDS_MAILBOX_SHEET);
    CPropertySheet sheet(strCaption);
    // Takes away the Apply button: changes are written only after the sheet closes with OK.
    sheet.m_dwFlags |= PSH_NOAPPLYNOW;
    CPtrArray list;
    for (EUserPage e : load) pages[e]->LoadFromHost(m_pHost, szUser);
    for (EUserPage e : add) {
        sheet.AddPage(pages[e]);
        list.Add(pages[e]);
    }
    m_pPages = &list;
    INT_PTR nResult = sheet.DoModal();
    m_pPages = nullptr;
    if (nResult != IDOK) return;
    CString strUser = szUser;
    // The name is not empty, so SavePages treats the mailbox as existing and cannot answer FALSE.
    SavePages(pages, g_lMailboxType, m_pHost, strUser);
}
