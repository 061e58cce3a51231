// The folder browser (SHBrowseForFolder) and the font dialog (ChooseFont,
// CFontDialog): non-native Qt dialogs run by the layer's loop, or answered
// by a test's hook.
#include "cmn_internal.h"

#include <afxdlgs.h>

#include <QFileDialog>
#include <QFontDialog>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Each dialog loads its hook on the GUI thread at the moment it runs. With a null hook it goes on
// to the test-mode check and then to Qt.
std::atomic<afx::FolderDialogHook> g_folderHook{nullptr};
std::atomic<afx::FontDialogHook> g_fontHook{nullptr};

bool TestMode() {
    const char* t = getenv("NTX_AFX_TEST");
    // The value must be exactly "1"; an unset variable or any other text means a person is there
    // to answer.
    return t && std::strcmp(t, "1") == 0;
}

// Runs a Qt dialog window-modal over the owner in the layer's loop.
void RunModal(QDialog& dlg, HWND owner) {
    HWND top = owner ? ::GetAncestor(owner, GA_ROOT) : NULL;
    bool done = false;
    const DWORD tid = ::GetCurrentThreadId();
    // The posted message wakes GetMessage, which could otherwise stay blocked after the flag is
    // set.
    QObject::connect(&dlg, &QDialog::finished, [&done, tid](int) {
        done = true;
        ::PostThreadMessage(tid, WM_NULL, 0, 0);
    });
    // Just a window that this call disabled is enabled again at the end.
    BOOL wasEnabled = top && ::IsWindowEnabled(top);
    if (wasEnabled) ::EnableWindow(top, FALSE);
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.open();
    while (!done) {
        MSG m;
        int r = ::GetMessage(&m, NULL, 0, 0);
        if (r <= 0) {
            ::PostQuitMessage(static_cast<int>(m.wParam));
            // WM_QUIT was taken by this loop and posted again for the outer one. Rejecting makes
            // the callers see a cancel.
            dlg.reject();
            break;
        }
        ::TranslateMessage(&m);
        ::DispatchMessage(&m);
    }
    if (wasEnabled) ::EnableWindow(top, TRUE);
}

std::string FolderName(const std::string& p) {
    size_t s = p.find_last_of('/');
    // "/home/music" gives "music". The root and a path with a trailing slash come back whole, so
    // the display name is not empty.
    if (s == std::string::npos || s + 1 == p.size()) return p;
    return p.substr(s + 1);
}

}  // namespace

// The setters return the previous hook, so that a test can restore it.
afx::FolderDialogHook afx::SetFolderDialogHook(FolderDialogHook hook) { return g_folderHook.exchange(hook); }
afx::FontDialogHook afx::SetFontDialogHook(FontDialogHook hook) { return g_fontHook.exchange(hook); }

// ---------------------------------------------------------------------------
// Item id lists: one folder's path.

LPITEMIDLIST ILCreateFromPath(LPCSTR pszPath) {
    if (!pszPath) return NULL;
    size_t n = std::strlen(pszPath) + 1;
    // The length, with its NUL, has to fit the 16-bit cb field.
    if (n > 0xFFFF) return NULL;
    // The caller owns the block. It comes from malloc and must go back through ILFree, which calls
    // free.
    auto* p = static_cast<LPITEMIDLIST>(std::malloc(sizeof(ITEMIDLIST) + n));
    if (!p) return NULL;
    p->cb = static_cast<unsigned short>(n);
    std::memcpy(p->path, pszPath, n);
    return p;
}

void ILFree(LPITEMIDLIST pidl) { std::free(pidl); }

BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, LPSTR pszPath) {
    if (!pidl || !pszPath || pidl->cb == 0) return FALSE;
    // Bounded by cb, so a path without a NUL is not read past its stated length.
    size_t n = strnlen(pidl->path, pidl->cb);
    // A path that does not fit the caller's MAX_PATH is refused, not cut.
    if (n >= 260) {
        pszPath[0] = 0;
        return FALSE;
    }
    std::memcpy(pszPath, pidl->path, n);
    pszPath[n] = 0;
    return TRUE;
}

LPITEMIDLIST SHBrowseForFolder(LPBROWSEINFO lpbi) {
    if (!lpbi) return NULL;
    afx::FolderDialogCall call;
    call.title = lpbi->lpszTitle ? lpbi->lpszTitle : "";
    // A root list comes in as an item id list and is turned back into a path. It sets where the
    // browser starts.
    call.root = lpbi->pidlRoot ? std::string(lpbi->pidlRoot->path, strnlen(lpbi->pidlRoot->path, lpbi->pidlRoot->cb)).c_str() : "";
    call.flags = lpbi->ulFlags;
    call.owner = lpbi->hwndOwner;
    // Stays empty on a cancel, in test mode without a hook, and when a hook gives no answer; the
    // empty string is the one sign of a cancel.
    std::string chosen;
    afxui::RunOnGui([&] {
        if (afx::FolderDialogHook hook = g_folderHook.load()) {
            hook(call, &chosen);
            return;
        }
        if (TestMode()) {
            std::fprintf(stderr, "afxui: folder browser \"%s\" without a scripted answer: cancelled\n",
                         static_cast<LPCSTR>(call.title));
            return;
        }
        QFileDialog dlg(afxui::WidgetOf(call.owner ? ::GetAncestor(call.owner, GA_ROOT) : NULL));
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly);
        dlg.setWindowTitle(call.title.IsEmpty() ? QString("Browse for Folder") : QString::fromUtf8(static_cast<LPCSTR>(call.title)));
        if (!call.root.IsEmpty()) dlg.setDirectory(QString::fromUtf8(static_cast<LPCSTR>(call.root)));
        RunModal(dlg, call.owner);
        if (dlg.result() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            chosen = dlg.selectedFiles().front().toUtf8().toStdString();
    });
    if (chosen.empty()) return NULL;
    // Only folders of the file system come back (BIF_RETURNONLYFSDIRS or not).
    struct stat st{};
    // Holds for a hook's answer as well as a person's: a path that is missing or is a plain file
    // gives NULL.
    if (::stat(chosen.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return NULL;
    // The struct carries no size for this buffer, so the caller must provide at least 260 bytes.
    if (lpbi->pszDisplayName) AfxCopyBounded(lpbi->pszDisplayName, 260, FolderName(chosen).c_str());
    // The caller frees the result with ILFree. A path too long for an item id list gives NULL here
    // as well.
    return ILCreateFromPath(chosen.c_str());
}

// ---------------------------------------------------------------------------
// The font dialog.

BOOL ChooseFont(LPCHOOSEFONT lpcf) {
    if (!lpcf || lpcf->lStructSize != sizeof(CHOOSEFONT) || !lpcf->lpLogFont) return FALSE;
    afx::FontDialogCall call;
    // Without the flag the caller's LOGFONT is not read as input, though it still receives the
    // result.
    if (lpcf->Flags & CF_INITTOLOGFONTSTRUCT) call.font = *lpcf->lpLogFont;
    call.color = lpcf->rgbColors;
    call.flags = lpcf->Flags;
    call.owner = lpcf->hwndOwner;
    afx::FontDialogAnswer ans;
    afxui::RunOnGui([&] {
        if (afx::FontDialogHook hook = g_fontHook.load()) {
            hook(call, &ans);
            return;
        }
        if (TestMode()) {
            std::fprintf(stderr, "afxui: font dialog without a scripted answer: cancelled\n");
            return;
        }
        QFont start(call.font.lfFaceName[0] ? QString::fromUtf8(call.font.lfFaceName) : QString("DejaVu Sans"));
        // A negative height is a character height in pixels at 96 per inch: -16 gives 16 * 72 / 96
        // = 12 points. With zero or a positive height the size is left at Qt's default.
        if (call.font.lfHeight < 0) start.setPointSizeF(-call.font.lfHeight * 72.0 / 96.0);
        // Zero means no preference in a LOGFONT. Other weights are held to the range 100 to 900.
        if (call.font.lfWeight) start.setWeight(static_cast<QFont::Weight>(std::clamp<int>(call.font.lfWeight, 100, 900)));
        start.setItalic(call.font.lfItalic);
        QFontDialog dlg(start, afxui::WidgetOf(call.owner ? ::GetAncestor(call.owner, GA_ROOT) : NULL));
        dlg.setOption(QFontDialog::DontUseNativeDialog);
        if (call.flags & CF_FIXEDPITCHONLY) dlg.setOption(QFontDialog::MonospacedFonts);
        RunModal(dlg, call.owner);
        if (dlg.result() != QDialog::Accepted) return;
        QFont f = dlg.selectedFont();
        ans.ok = true;
        ans.face = f.family().toUtf8().toStdString();
        // Qt reports a point size of -1 for a font set in pixels, so the size is then worked out
        // from the pixels.
        double pt = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / 96.0;
        // Tenths of a point, rounded: 10.5 points gives 105.
        ans.pointTenths = static_cast<int>(pt * 10 + 0.5);
        ans.weight = f.weight();
        ans.italic = f.italic();
        ans.underline = f.underline();
        ans.strikeOut = f.strikeOut();
        // The Qt dialog has no colour choice, so the caller's colour goes back unchanged.
        ans.color = call.color;
    });
    if (!ans.ok || ans.pointTenths <= 0) return FALSE;
    // The limits are whole points and the answer is in tenths: a minimum of 8 refuses anything
    // below 80.
    if ((lpcf->Flags & CF_LIMITSIZE) && (ans.pointTenths < lpcf->nSizeMin * 10 || ans.pointTenths > lpcf->nSizeMax * 10))
        return FALSE;
    // Starts from the incoming font, so fields the dialog does not offer keep their values. For
    // the height, 110 tenths gives (110 * 96 + 360) / 720 = 15, where 360 is half the divisor and
    // rounds to the nearest pixel.
    LOGFONT lf = call.font;
    // Points at 96 pixels per inch, as a character height.
    lf.lfHeight = -((ans.pointTenths * 96 + 360) / 720);
    // A width of 0 lets the font mapper pick one that suits the height; an old width would stretch
    // the new face.
    lf.lfWidth = 0;
    lf.lfWeight = ans.weight;
    lf.lfItalic = ans.italic;
    // Without CF_EFFECTS the caller's underline, strikeout and colour stay as they were, whatever
    // the answer says.
    if (lpcf->Flags & CF_EFFECTS) {
        lf.lfUnderline = ans.underline;
        lf.lfStrikeOut = ans.strikeOut;
        lpcf->rgbColors = ans.color;
    }
    // Replaces the pitch in the low four bits and keeps the font family in the high four.
    if (lpcf->Flags & CF_FIXEDPITCHONLY) lf.lfPitchAndFamily = static_cast<BYTE>((lf.lfPitchAndFamily & 0xF0) | FIXED_PITCH);
    // The name is cut to fit the fixed array. The caller's struct is written just after this, when
    // no check can fail any more.
    AfxCopyBounded(lf.lfFaceName, LF_FACESIZE, ans.face.c_str());
    *lpcf->lpLogFont = lf;
    lpcf->iPointSize = ans.pointTenths;
    return TRUE;
}

IMPLEMENT_DYNAMIC(CFontDialog, CDialog)

CFontDialog::CFontDialog(LOGFONT* lplfInitial, DWORD dwFlags, CDC*, CWnd* pParentWnd) {
    m_pParentWnd = pParentWnd;
    std::memset(&m_cf, 0, sizeof(m_cf));
    std::memset(&m_lf, 0, sizeof(m_lf));
    m_cf.lStructSize = sizeof(m_cf);
    // The dialog works on its own copy, so the LOGFONT given to the constructor is not changed;
    // the result lands in m_lf.
    m_cf.lpLogFont = &m_lf;
    m_cf.Flags = dwFlags | CF_SCREENFONTS;
    if (lplfInitial) {
        m_lf = *lplfInitial;
        // Without this flag ChooseFont would ignore the copied font and start from its defaults.
        m_cf.Flags |= CF_INITTOLOGFONTSTRUCT;
    }
}

INT_PTR CFontDialog::DoModal() {
    // An owner set beforehand is respected; otherwise the parent, the main window or the active
    // window is used and kept in m_cf.
    if (!m_cf.hwndOwner) {
        CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
        m_cf.hwndOwner = owner ? owner->GetSafeHwnd() : ::GetActiveWindow();
    }
    return ::ChooseFont(&m_cf) ? IDOK : IDCANCEL;
}
