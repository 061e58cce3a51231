// Property sheets and wizards: pages are child dialogs made the first time
// they are shown; the sheet is a layer dialog with its own button row.
#pragma once

#include <afxwin.h>

#include <string>
#include <utility>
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
    POINT PageOrigin() const;
    CString PageTitle(CPropertyPage* p) const;
    int TabRowHeight();

    std::vector<CPropertyPage*> m_pages;
    CString m_strCaption;
    CWnd* m_pParentWnd;
    int m_nStart;
    int m_nCurrent = -1;
    CSize m_pageSize;
    bool m_bModalRunning = false;
};

// ---------------------------------------------------------------------------
// The file dialog. Filters are pairs of a text and its patterns ("*.wav;*.snd")
// matched without case; MFC's form joins them with '|' and ends with "||".
// The process folder never changes (OFN_NOCHANGEDIR or not).

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_LONGNAMES 0x00200000
#define OFN_ENABLESIZING 0x00800000
#define FNERR_SUBCLASSFAILURE 0x3001
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003
#define CDERR_STRUCTSIZE 0x0001

typedef struct tagOFN {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // text\0patterns\0 ... \0
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based, in and out
    LPSTR lpstrFile;     // in: the initial name; out: the path(s)
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
} OPENFILENAME, *LPOPENFILENAME;

// FALSE on cancel (CommDlgExtendedError 0) or an error (its code). With
// OFN_ALLOWMULTISELECT and several files the buffer holds the folder, then
// each name, each NUL-terminated, then a second NUL; a buffer too small
// gives FNERR_BUFFERTOOSMALL with the bytes needed in its first two bytes.
BOOL GetOpenFileName(LPOPENFILENAME lpofn);
BOOL GetSaveFileName(LPOPENFILENAME lpofn);
DWORD CommDlgExtendedError();

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = NULL, LPCSTR lpszFileName = NULL,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = NULL,
                         CWnd* pParentWnd = NULL);
    // IDOK or IDCANCEL.
    INT_PTR DoModal() override;

    CString GetPathName() const;  // the first file's full path
    CString GetFileName() const;  // its name with extension
    CString GetFileExt() const;   // its extension without the dot
    CString GetFileTitle() const; // its name without extension
    BOOL GetReadOnlyPref() const { return (m_ofn.Flags & OFN_READONLY) != 0; }
    // Multi-select: every chosen path in turn.
    POSITION GetStartPosition() const;
    CString GetNextPathName(POSITION& pos) const;

    OPENFILENAME m_ofn;

protected:
    BOOL m_bOpenFileDialog;
    std::string m_filter;  // the filter with '|' turned into NUL
    CString m_strDefExt;
    std::vector<char> m_file;  // the name buffer (m_ofn.lpstrFile unless the caller replaced it)
    char m_szFileTitle[64] = {};
};

namespace afx {
// What a file dialog was asked for, and the scripted answer of a test: the
// hook runs on the GUI thread in place of the dialog; true with `answer`
// filled answers it (no paths: cancelled).
struct FileDialogCall {
    bool open = true;
    CString title, initialDir, initialName, defExt;
    std::vector<std::pair<CString, CString>> filters;  // (text, patterns)
    DWORD filterIndex = 0;
    DWORD flags = 0;
    HWND owner = NULL;
};
struct FileDialogAnswer {
    std::vector<std::string> paths;  // as a person would type or choose them
    DWORD filterIndex = 0;           // 0: unchanged
};
typedef bool (*FileDialogHook)(const FileDialogCall& call, FileDialogAnswer* answer);
FileDialogHook SetFileDialogHook(FileDialogHook hook);
}  // namespace afx

// ---------------------------------------------------------------------------
// The folder browser. An item id list here names one folder by its path; it
// is a malloc() block, freed with ILFree (or free()).

#ifndef NTX_HAVE_ITEMIDLIST
#define NTX_HAVE_ITEMIDLIST
typedef struct _ITEMIDLIST {
    unsigned short cb;  // bytes of the path, its NUL included
    char path[1];
} ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
#endif

#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_DONTGOBELOWDOMAIN 0x0002
#define BIF_STATUSTEXT 0x0004
#define BIF_EDITBOX 0x0010
#define BIF_VALIDATE 0x0020
#define BIF_NEWDIALOGSTYLE 0x0040
typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

typedef struct tagBROWSEINFO {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;  // NULL: the whole file system
    LPSTR pszDisplayName;    // MAX_PATH bytes: the chosen folder's name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFO, *LPBROWSEINFO;

// NULL when cancelled.
LPITEMIDLIST SHBrowseForFolder(LPBROWSEINFO lpbi);
// The folder's path into MAX_PATH (260) bytes; FALSE when it does not fit.
BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, LPSTR pszPath);
LPITEMIDLIST ILCreateFromPath(LPCSTR pszPath);
void ILFree(LPITEMIDLIST pidl);

// ---------------------------------------------------------------------------
// The font dialog. Sizes: iPointSize in tenths of a point; lfHeight comes
// back as -points x 96 / 72 (the layer's 96 pixels per inch).

#define CF_SCREENFONTS 0x00000001
#define CF_PRINTERFONTS 0x00000002
#define CF_BOTH (CF_SCREENFONTS | CF_PRINTERFONTS)
#define CF_SHOWHELP 0x00000004
#define CF_INITTOLOGFONTSTRUCT 0x00000040
#define CF_USESTYLE 0x00000080
#define CF_EFFECTS 0x00000100
#define CF_LIMITSIZE 0x00002000
#define CF_FIXEDPITCHONLY 0x00004000
#define CF_FORCEFONTEXIST 0x00010000
#define CF_TTONLY 0x00040000
#define CF_NOSCRIPTSEL 0x00800000
#define CF_NOVERTFONTS 0x01000000

typedef struct tagCHOOSEFONT {
    DWORD lStructSize;
    HWND hwndOwner;
    HDC hDC;
    LOGFONT* lpLogFont;
    INT iPointSize;
    DWORD Flags;
    COLORREF rgbColors;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
    HINSTANCE hInstance;
    LPSTR lpszStyle;
    WORD nFontType;
    INT nSizeMin;
    INT nSizeMax;
} CHOOSEFONT, *LPCHOOSEFONT;

// FALSE on cancel (CommDlgExtendedError 0) or an error.
BOOL ChooseFont(LPCHOOSEFONT lpcf);

class CFontDialog : public CDialog {
    DECLARE_DYNAMIC(CFontDialog)
public:
    explicit CFontDialog(LOGFONT* lplfInitial = NULL, DWORD dwFlags = CF_EFFECTS | CF_SCREENFONTS, CDC* pdcPrinter = NULL,
                         CWnd* pParentWnd = NULL);
    INT_PTR DoModal() override;
    void GetCurrentFont(LOGFONT* lplf) const { *lplf = m_lf; }
    CString GetFaceName() const { return CString(m_lf.lfFaceName); }
    int GetSize() const { return m_cf.iPointSize; }  // tenths of a point
    COLORREF GetColor() const { return m_cf.rgbColors; }
    int GetWeight() const { return m_lf.lfWeight; }
    BOOL IsBold() const { return m_lf.lfWeight >= 600; }
    BOOL IsItalic() const { return m_lf.lfItalic; }
    BOOL IsUnderline() const { return m_lf.lfUnderline; }
    BOOL IsStrikeOut() const { return m_lf.lfStrikeOut; }

    CHOOSEFONT m_cf;
    LOGFONT m_lf;
};

namespace afx {
struct FolderDialogCall {
    CString title, root;
    UINT flags = 0;
    HWND owner = NULL;
};
// true with a path answers (an empty path: cancelled).
typedef bool (*FolderDialogHook)(const FolderDialogCall& call, std::string* path);
FolderDialogHook SetFolderDialogHook(FolderDialogHook hook);

struct FontDialogCall {
    LOGFONT font{};  // the starting font (CF_INITTOLOGFONTSTRUCT), else zero
    COLORREF color = 0;
    DWORD flags = 0;
    HWND owner = NULL;
};
struct FontDialogAnswer {
    bool ok = false;
    std::string face;
    int pointTenths = 100;
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    COLORREF color = 0;
};
typedef bool (*FontDialogHook)(const FontDialogCall& call, FontDialogAnswer* answer);
FontDialogHook SetFontDialogHook(FontDialogHook hook);
}  // namespace afx
