// The users page, first page of the administration sheet: every mailbox of
// the host in a tree (one image per kind, the fax mailbox bold), and the
// commands new mailbox (the new-user wizard), properties, delete and "make
// this the fax mailbox". Every change it makes is written to the host at
// once; its owner calls no load or save for it.
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>

class CHost;

class CUsersTreeCtrl : public CTreeCtrl {
public:
    CUsersTreeCtrl() = default;
    ~CUsersTreeCtrl() override;
    // Sets (bSet) or clears style bits and refreshes the frame.
    void SetStyleBits(DWORD dwBits, BOOL bSet);
};

// Images of the users tree.
enum { USER_IMAGE_MESSAGES = 0, USER_IMAGE_FOD = 1, USER_IMAGE_VOD = 2, USER_IMAGE_FAX_MAILBOX = 3 };

class CUsersPage : public CPropertyPage {
    DECLARE_DYNAMIC(CUsersPage)
public:
    enum { IDD = 268 };

    // Keeps the host and holds one reference on it for the page's life.
    explicit CUsersPage(CHost* pHost);
    ~CUsersPage() override;

    // The commands (also callable by the owner).
    void OnNewUser();
    void EditUserProperties(const char* szUser);
    void OnDeleteUser();
    void OnSetFaxMailbox();
    // Inserts a root item, sorted, with the kind's image and data.
    HTREEITEM AddUserItem(const char* szUser, long lKind);

    CPtrArray* m_pPages;  // the page list of the sheet being shown
    CButton m_btnProperties;
    CButton m_btnDelete;
    CUsersTreeCtrl m_tree;
    CString m_strFaxMailbox;
    CImageList m_imageList;
    CHost* m_pHost;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;

    afx_msg void OnProperties();
    afx_msg void OnDblClkTree(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnSelChangedTree(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

    void UpdateButtons(HTREEITEM hItem);
    int ImageOf(const char* szUser, long lKind) const;
};
