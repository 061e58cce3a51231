// The pager-service list dialog: adds, changes and deletes the paging
// services of pservice.ini, and rewrites the file on OK after a change.
#pragma once

#include "PagerServices.h"

#include <afxcmn.h>
#include <afxwin.h>

class CPagerServicesDlg : public CDialog {
public:
    enum { IDD = 608 };
    enum {
        IDC_NAME = 19039,
        IDC_ACCESS = 19040,
        IDC_PROTOCOL = 19041,
        IDC_LIST = 19043,
        IDC_CHANGE = 19044,
        IDC_ADD = 19045,
        IDC_DELETE = 19046,
    };
    enum {
        IDS_NEED_NAME_AND_NUMBER = 2340,
        IDS_NO_SELECTION = 2343,
        IDS_TAP = 2354,
        IDS_COLUMN_NAME = 2358,
        IDS_COLUMN_ACCESS = 2359,
        IDS_NAME_TAKEN = 2361,
        IDS_BAD_SERVICE = 20103,
    };

    explicit CPagerServicesDlg(CWnd* pParent = NULL);

    // The file the dialog reads and writes (PagerServicesFile() unless set).
    CString m_strFile;
    CString m_strAccess;
    CString m_strName;
    CListCtrl m_list;
    int m_nProtocol = 0;
    BOOL m_bChanged = FALSE;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnAdd();
    afx_msg void OnChange();
    afx_msg void OnDelete();
    afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

    void Select(int n);
    BOOL CheckFields();
};
