// The phone-book dialog (template 131 of the data program's resources).
#pragma once

#include "PhoneBookData.h"
#include "PhoneBookGrid.h"

#include <string>

enum { PHBK_MAX_SEARCH = 255, PHBK_MAX_PATH = 260 };

// The name of the desktop shortcut (always the same: a new one replaces it).
#define PHBK_SHORTCUT_NAME "Parlix"

class CPhoneBookDlg : public CDialog {
public:
    CPhoneBookDlg(int nMode, IMAPISession* pSession, PhoneBookSettings* pSettings, CWnd* pParent = NULL);

    BOOL OnInitDialog() override;

    // The operations behind the commands (also driven by the tests).
    void Choose();
    void Search();
    void Sort(ROWCOL nCol, ROWCOL nPrevCol, int nOrder);
    void ChangeContainer(int nIndex);
    void NewEntry();
    void Details();
    void Delete();
    // The desktop shortcut for a cached row; answers whether it was written.
    BOOL MakeShortcut(int nRow);

    CPhoneBookData m_data;
    CPhoneBookGrid m_grid;
    CComboBox* m_pContainers = nullptr;
    CWnd* m_pSearch = nullptr;
    ULONG m_ulSortKey = PR_DISPLAY_NAME;
    int m_nSortOrder = PHBK_SORT_ASCENDING;
    PhoneBookSettings* m_pSettings;
    CPhoneBookToolBar m_toolBar;
    CString m_strDesktop;
    char m_szInstall[PHBK_MAX_PATH] = {};
    CString m_strSearch;

    // Where the desktop folder and the install folder come from.
    static CString DesktopFolder();
    static CString InstallFolder();
    // The shortcut file's text for a program and its argument.
    static std::string ShortcutText(const CString& program, const CString& folder, const CString& argument);

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool CurrentRow(int* pRow) const;
    void SelectRow(int nRow);
};
