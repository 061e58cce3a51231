// The system page of the administration sheet: rings before answering, the
// toll saver's rings, the shortest and longest message, the days a message
// is kept, and automatic printing of received faxes with its printer; and
// the dialog that chooses that printer.
#pragma once

#include <afxdlgs.h>

class CHost;

class CSolvoSystemPropsPage : public CPropertyPage {
    DECLARE_DYNAMIC(CSolvoSystemPropsPage)
public:
    enum { IDD = 231 };

    CSolvoSystemPropsPage();
    ~CSolvoSystemPropsPage() override;

    // One read of the nine properties; answers the host's result
    // (ERROR_INVALID_HANDLE without a host), the defaults kept for what was
    // not read.
    DWORD LoadFromHost(CHost* pHost);
    // Writes eight of them (not the toll-saver flag) every time; message
    // 2184 when that fails; nothing without a host.
    void SaveToHost(CHost* pHost);

    CStatic m_tollLabel1, m_tollLabel2, m_tollLabel3;
    CComboBox m_comboTollRings;
    UINT m_uMaxMessage;  // seconds, 2 to 3600
    UINT m_uMinMessage;  // seconds, 0 to 3600
    UINT m_uKeepDays;    // 1 to 90
    // Combo indexes: item i stands for i + 2 rings; -1 selects nothing, and
    // then the stored value is written back unchanged.
    int m_nRings;
    int m_nTollRings;
    LONG m_lStoredRings;
    LONG m_lStoredTollRings;
    BOOL m_bAutoPrint;
    CString m_strPrinter;  // "<printer> on <port>"
    CString m_strDriver;
    BOOL m_bTollSaver;  // read only

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnMaxMessageKillFocus();
    afx_msg void OnMinMessageKillFocus();
    afx_msg void OnExchange();
    afx_msg void OnAutoPrint();
    afx_msg void OnPrinter();
    DECLARE_MESSAGE_MAP()

    static void RingsToIndex(LONG lStored, int* pnIndex);
    static LONG IndexToRings(int nIndex, LONG lStored);
};

class CPrinterSelectDlg : public CDialog {
    DECLARE_DYNAMIC(CPrinterSelectDlg)
public:
    enum { IDD = 763 };
    explicit CPrinterSelectDlg(CWnd* pParent = NULL);
    ~CPrinterSelectDlg() override;

    CString m_strSelected;  // the text of the list's selection
    CListBox m_list;
    CString m_strDriver;  // the chosen printer's driver
    CStringArray m_astrDrivers;  // one per list item, in list order

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnSelChange();
    afx_msg void OnDblClk();
    DECLARE_MESSAGE_MAP()
};
