// Property sheets and wizards: pages are child dialogs made the first time
// they are shown; the sheet is a layer dialog with its own button row.
#pragma once

#include <afxwin.h>

#include <vector>

#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define ID_WIZBACK 12323
#define ID_WIZNEXT 12324
#define ID_WIZFINISH 12325
#define ID_APPLY_NOW 0x3021
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_WIZARD 0x00000020

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);

    // Called on every activation; FALSE makes the sheet pass over the page.
    virtual BOOL OnSetActive();
    // Called on leaving; the default exchanges the data (FALSE keeps the page).
    virtual BOOL OnKillActive();
    // OK of a sheet, for pages whose window exists: the default runs OnOK.
    virtual BOOL OnApply();
    // Cancel of a sheet, for pages whose window exists: the default runs OnCancel.
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    // -1 stays, 0 goes to the neighbouring entry, a template id to the first
    // entry with that template.
    virtual LRESULT OnWizardNext();
    virtual LRESULT OnWizardBack();
    // Finish runs only this (no OnKillActive): the default exchanges the
    // page's data and answers whether that worked.
    virtual BOOL OnWizardFinish();
    void OnOK() override;
    void OnCancel() override;
    void SetModified(BOOL bChanged = TRUE);
    void CancelToClose() {}

    UINT TemplateId() const { return m_nIDTemplate; }
    CPropertySheet* GetSheet() const { return m_pSheet; }

protected:
    friend class CPropertySheet;
    // The page's window: a child dialog of the sheet, whatever the template says.
    BOOL CreatePageWindow(HWND hSheet);
    UINT m_nIDTemplate;
    UINT m_nIDCaption;
    CPropertySheet* m_pSheet = nullptr;
    BOOL m_bModified = FALSE;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = NULL, UINT iSelectPage = 0);
    explicit CPropertySheet(LPCSTR pszCaption, CWnd* pParentWnd = NULL, UINT iSelectPage = 0);

    // The same page object may be added several times: one window, several
    // entries, each keeping its own place in the order.
    void AddPage(CPropertyPage* pPage);
    void SetWizardMode() { m_dwFlags |= PSH_WIZARD; }
    BOOL IsWizard() const { return (m_dwFlags & PSH_WIZARD) != 0; }
    void SetTitle(LPCSTR lpszText);
    // Before DoModal: the start entry; while shown: activates it.
    BOOL SetActivePage(int nPage);
    int GetActiveIndex() const { return m_nCurrent; }
    CPropertyPage* GetActivePage() const { return m_nCurrent >= 0 ? m_pages[m_nCurrent] : nullptr; }
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int i) const { return m_pages.at(static_cast<size_t>(i)); }
    void SetWizardButtons(DWORD dwFlags);
    // IDOK, IDCANCEL or ID_WIZFINISH.
    virtual INT_PTR DoModal();

    DWORD m_dwFlags = 0;

    // The entry a wizard's Next (dir +1) or Back (-1) answer leads to from
    // entry `current`; `current` itself means stay.
    static int WizardTarget(LRESULT answer, int current, int dir, const std::vector<UINT>& templates);

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Press(int button);
    void Travel(int dir);
    // Shows entry i (making its window the first time); FALSE when the
    // page refused to be active.
    BOOL Activate(int i);
    void Finish();
    void Ok();
    void Cancel();
    void End(int result);
    void Layout();

    std::vector<CPropertyPage*> m_pages;
    CString m_strCaption;
    CWnd* m_pParentWnd;
    int m_nStart;
    int m_nCurrent = -1;
    CSize m_pageSize;
    bool m_bModalRunning = false;
};
