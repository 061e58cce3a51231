// The user's MAPI profile choice for the address book (COptions), and the
// check list of the attendant's lines that VerifyLinesConfig shows when a
// new line appears on the machine (CConfigLinesDlg).
#pragma once

#include <afx.h>
#include <afxcmn.h>
#include <afxtempl.h>
#include <afxwin.h>

#include <Bin.h>

class COptions : public CDialog {
public:
    enum { IDD = 218 };
    explicit COptions(CWnd* pParent = NULL);
    ~COptions() override = default;

    // The stored choice when both values are there; else the defaults,
    // written back.
    void Load();
    void Save();
    void SetDefaults();

    BOOL m_fAsk;
    CString m_strProfile;

    // The MAPI profile names and the index of the default one; FALSE when
    // the messaging layer knows none. The address book's answer once it is
    // built into the program; tests set it.
    static BOOL (*s_pfnGetProfiles)(CStringArray& names, int* pnDefault);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnAsk();
    afx_msg void OnNamed();
    void UpdateControls();

    CComboBox m_cbProfiles;
    CStringArray m_aProfiles;
    int m_nDefault;

    DECLARE_MESSAGE_MAP()
};

// One usable telephone line as the attendant is to use it.
struct CConfigLine {
    DWORD dwLineID = 0;       // permanent line id ("%08X" for the host)
    DWORD dwFoundCaps = 0;    // RD_LINE_DEV_CAPS
    DWORD dwConfigCaps = 0;   // RD_LINE_CAPS; 0: not configured
    CString strName;          // RD_LINE_NAME
    BOOL fActive = FALSE;     // RD_LINE_ACTIVE
    WORD wRings = 0;          // RD_LINE_RINGS
    BOOL fFaxCfgValid = FALSE;
    CBin binFaxCfg;           // RD_LINE_FAX_CONFIG
};

class CConfigLinesDlg : public CDialog {
public:
    enum { IDD = 211 };
    explicit CConfigLinesDlg(CWnd* pParent = NULL);
    ~CConfigLinesDlg() override;

    int GetCount() const { return static_cast<int>(m_aLines.GetSize()); }
    CConfigLine* GetLine(int i) const { return m_aLines[i]; }
    void Add(CConfigLine* pLine) { m_aLines.Add(pLine); }

    // OK's effect on the records: a checked line takes its found
    // capabilities; every configured line becomes active.
    void ApplyChecks(const CArray<BOOL, BOOL>& checks);

    // Shows the dialog; tests replace it (its result is not used).
    static INT_PTR (*s_pfnShow)(CConfigLinesDlg* pDlg);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

    CCheckListBox m_list;
    CArray<CConfigLine*, CConfigLine*> m_aLines;
};
