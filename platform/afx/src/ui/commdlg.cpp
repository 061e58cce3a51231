// The file dialog: GetOpenFileName/GetSaveFileName and CFileDialog over a
// non-native QFileDialog driven by the layer's own loop, or answered by a
// test's hook. The checks a person meets (a file that must exist, one that
// would be replaced) are the layer's and hold for both.
#include "cmn_internal.h"

#include <afxdlgs.h>

#include <QFileDialog>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Swapped and loaded atomically, so a hook can be set on one thread while Run reads it on the GUI
// thread. Null means a person is asked.
std::atomic<afx::FileDialogHook> g_hook{nullptr};
// Run writes this on the calling thread, outside the RunOnGui lambda, so the code must be read
// back on the same thread that opened the dialog.
thread_local DWORD g_lastError = 0;

bool IsFile(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool IsDir(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Gives the part before the last slash: "/a/b.txt" gives "/a", "/b.txt" gives "/" and a bare
// "b.txt" gives ".", so the result can go straight to stat.
std::string Folder(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string(".") : s == 0 ? std::string("/") : p.substr(0, s);
}
std::string Name(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The filter pairs of a raw NUL-separated filter.
std::vector<std::pair<CString, CString>> Filters(LPCSTR raw) {
    std::vector<std::pair<CString, CString>> out;
    if (!raw) return out;
    // Bounded: 64 KB of filter text is more than any dialog shows.
    const char* end = raw + 65536;
    // An empty string ends the list, so "Text\0*.txt\0All\0*.*\0\0" gives the pairs (Text, *.txt)
    // and (All, *.*).
    for (const char* p = raw; p < end && *p;) {
        const char* text = p;
        p += std::strlen(p) + 1;
        // A text with no pattern after it is dropped. The bound is tested first, so the byte at
        // the end is not read.
        if (p >= end || !*p) break;
        const char* pat = p;
        p += std::strlen(p) + 1;
        out.emplace_back(CString(text), CString(pat));
    }
    return out;
}

// A pattern that matches without case ("*.wav" -> "*.[wW][aA][vV]").
QString NoCase(const QString& pattern) {
    QString out;
    for (QChar c : pattern) {
        // Digits, dots, wildcards and letters without two cases pass through unchanged; a bracket
        // pair is needed just where the cases differ.
        if (c.isLetter() && c.toLower() != c.toUpper()) out += QString("[%1%2]").arg(c.toLower()).arg(c.toUpper());
        else out += c;
    }
    return out;
}

// A person answers: the non-native dialog, window-modal over the owner,
// run by the layer's loop until it closes.
bool RealDialog(const afx::FileDialogCall& call, afx::FileDialogAnswer* answer) {
    if (getenv("NTX_AFX_TEST") && std::strcmp(getenv("NTX_AFX_TEST"), "1") == 0) {
        // A test without a scripted answer would wait for ever.
        std::fprintf(stderr, "afxui: file dialog \"%s\" without a scripted answer: cancelled\n",
                     static_cast<LPCSTR>(call.title));
        // True with no paths: Run takes an empty answer as a cancel.
        return true;
    }
    // The owner may be a child control. The modal state belongs on its top-level window, which is
    // the one disabled below.
    HWND top = call.owner ? ::GetAncestor(call.owner, GA_ROOT) : NULL;
    QFileDialog dlg(afxui::WidgetOf(top));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(call.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Multi-select wins over must-exist when both flags are set. AnyFile lets a person type a name
    // that does not exist yet.
    dlg.setFileMode(call.open ? ((call.flags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                 : (call.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                     : QFileDialog::AnyFile)
                              : QFileDialog::AnyFile);
    // The layer asks before replacing a file itself.
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
    if (!call.title.IsEmpty()) dlg.setWindowTitle(QString::fromUtf8(static_cast<LPCSTR>(call.title)));
    else dlg.setWindowTitle(call.open ? "Open" : "Save As");
    if (!call.initialDir.IsEmpty()) dlg.setDirectory(QString::fromUtf8(static_cast<LPCSTR>(call.initialDir)));
    if (!call.initialName.IsEmpty()) dlg.selectFile(QString::fromUtf8(static_cast<LPCSTR>(call.initialName)));
    QStringList filters;
    for (const auto& f : call.filters) {
        QStringList pats;
        // Windows separates patterns with semicolons and Qt with spaces inside parentheses, so
        // "*.a;*.b" under "Text" becomes "Text (*.[aA] *.[bB])".
        for (const QString& p : QString::fromUtf8(static_cast<LPCSTR>(f.second)).split(';', Qt::SkipEmptyParts)) pats << NoCase(p.trimmed());
        filters << QString("%1 (%2)").arg(QString::fromUtf8(static_cast<LPCSTR>(f.first)), pats.join(' '));
    }
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        // The filter index counts from 1, and 0 falls back to the first filter. An index past the
        // list leaves Qt's own choice.
        int i = call.filterIndex ? static_cast<int>(call.filterIndex) - 1 : 0;
        if (i >= 0 && i < filters.size()) dlg.selectNameFilter(filters[i]);
    }
    dlg.setWindowModality(Qt::ApplicationModal);
    bool done = false;
    const DWORD tid = ::GetCurrentThreadId();
    // Setting the flag is not enough: GetMessage may be blocked with an empty queue, and the loop
    // tests the flag again after a message has arrived.
    QObject::connect(&dlg, &QDialog::finished, [&done, tid](int) {
        done = true;
        ::PostThreadMessage(tid, WM_NULL, 0, 0);  // wakes the loop below
    });
    // Remembers whether this call disables the owner, so a window that was already disabled stays
    // so afterwards.
    BOOL ownerWasEnabled = top && ::IsWindowEnabled(top);
    if (ownerWasEnabled) ::EnableWindow(top, FALSE);
    // open() returns at once; the loop below does the waiting and keeps the layer's other windows
    // served.
    dlg.open();
    while (!done) {
        MSG m;
        int r = ::GetMessage(&m, NULL, 0, 0);
        // WM_QUIT arrived while the dialog was up. This loop has consumed it, so it is posted
        // again, and the reject makes the result a cancel.
        if (r <= 0) {
            ::PostQuitMessage(static_cast<int>(m.wParam));  // for the loop outside
            dlg.reject();
            break;
        }
        ::TranslateMessage(&m);
        ::DispatchMessage(&m);
    }
    if (ownerWasEnabled) ::EnableWindow(top, TRUE);
    // After a reject the paths stay empty, which is how the caller learns of the cancel.
    if (dlg.result() == QDialog::Accepted)
        for (const QString& f : dlg.selectedFiles()) answer->paths.push_back(f.toUtf8().toStdString());
    // Back to counting from 1. With no match the answer's index is left alone.
    int sel = filters.indexOf(dlg.selectedNameFilter());
    if (sel >= 0) answer->filterIndex = static_cast<DWORD>(sel + 1);
    return true;
}

// Both public functions end here. Each attempt asks the hook or the person, completes the paths
// and checks them; a refused answer starts the next attempt, and an accepted one is packed into
// the caller's buffer. The struct's output fields are written after the checks have passed, apart
// from the size hint for a short buffer.
BOOL Run(LPOPENFILENAME ofn, bool open) {
    g_lastError = 0;
    // A null struct, a wrong size and a missing or empty buffer are all reported with the same
    // code.
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAME) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        g_lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    afx::FileDialogCall call;
    call.open = open;
    call.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
    call.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
    // The buffer carries the suggested name in and the result out. The length is bounded by
    // nMaxFile in case the text has no NUL.
    call.initialName = std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile)).c_str();
    call.defExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    call.filters = Filters(ofn->lpstrFilter);
    call.filterIndex = ofn->nFilterIndex;
    call.flags = ofn->Flags;
    call.owner = ofn->hwndOwner;

    // The limit ends the call when a hook keeps giving an answer that the checks refuse, which
    // would otherwise loop for ever.
    for (int attempt = 0; attempt < 16; ++attempt) {
        afx::FileDialogAnswer ans;
        bool answered = false;
        // The lambda fills locals by reference and they are read right after, so this relies on
        // RunOnGui returning after the lambda has run. The hook is loaded again for each attempt.
        afxui::RunOnGui([&] {
            afx::FileDialogHook hook = g_hook.load();
            answered = hook ? hook(call, &ans) : RealDialog(call, &ans);
        });
        // The error code is still 0 here, which lets a caller tell a cancel from a failure.
        if (!answered || ans.paths.empty()) return FALSE;  // cancelled

        // Full paths: relative to the initial folder (else the process's),
        // with the default extension on a name without one.
        std::vector<std::string> paths;
        for (std::string p : ans.paths) {
            if (p.empty()) continue;
            // With initial folder "/data" and default extension "txt", the answer "notes" becomes
            // "/data/notes" here and "/data/notes.txt" below.
            if (p[0] != '/') {
                std::string base = call.initialDir.IsEmpty() ? std::string() : std::string(static_cast<LPCSTR>(call.initialDir));
                if (base.empty()) {
                    char cwd[4096];
                    base = ::getcwd(cwd, sizeof(cwd)) ? cwd : ".";
                }
                p = base + "/" + p;
            }
            // The dot is looked for in the name alone, so "/a.b/notes" still gets the extension,
            // while "notes.log" keeps its own.
            if (!call.defExt.IsEmpty() && Name(p).find('.') == std::string::npos) p += "." + std::string(static_cast<LPCSTR>(call.defExt));
            paths.push_back(p);
        }
        if (paths.empty()) return FALSE;

        // What the dialog itself checks before it closes: a person is told
        // and chooses again.
        std::string problem;
        UINT type = MB_OK | MB_ICONEXCLAMATION;
        for (const std::string& p : paths) {
            // The folder is tested before the file, so a wrong folder gets its own message instead
            // of "File not found". OFN_FILEMUSTEXIST implies this test too.
            if ((ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsDir(Folder(p))) {
                problem = p + "\nThe folder does not exist.\nCheck the path and try again.";
            } else if (open && (ofn->Flags & OFN_FILEMUSTEXIST) && !IsFile(p)) {
                problem = p + "\nFile not found.\nCheck the file name and try again.";
            } else if (!open && (ofn->Flags & OFN_OVERWRITEPROMPT) && IsFile(p)) {
                problem = p + " already exists.\nDo you want to replace it?";
                // The type also tells the code after the message box whether this was a question
                // or a plain refusal.
                type = MB_YESNO | MB_ICONEXCLAMATION;
            }
            // The first path with a problem decides the one message shown in this attempt.
            if (!problem.empty()) break;
        }
        if (!problem.empty()) {
            int r = ::MessageBox(ofn->hwndOwner, problem.c_str(), call.open ? "Open" : "Save As", type);
            // A plain refusal asks again whatever the button. For the replace question, Yes goes
            // on to fill the buffer and any other result asks again.
            if (type == (MB_OK | MB_ICONEXCLAMATION) || r != IDYES) continue;
        }

        // The buffer: one full path, or the folder and the names.
        std::vector<char> out;
        WORD nameOff = 0, extOff = 0;
        // "/a/x.txt" and "/a/y.txt" become "/a\0x.txt\0y.txt\0\0" with a name offset of 3. The
        // folder comes from the first path alone, so the paths must share it. The extension offset
        // stays 0, as there is no single name.
        if (paths.size() > 1 && (ofn->Flags & OFN_ALLOWMULTISELECT)) {
            std::string folder = Folder(paths[0]);
            out.insert(out.end(), folder.begin(), folder.end());
            out.push_back(0);
            nameOff = static_cast<WORD>(out.size());
            for (const std::string& p : paths) {
                std::string n = Name(p);
                out.insert(out.end(), n.begin(), n.end());
                out.push_back(0);
            }
            out.push_back(0);
        } else {
            // "/a/x.txt" gives a name offset of 3 and an extension offset of 5. Without
            // multi-select, further paths in the answer are ignored.
            const std::string& p = paths[0];
            out.assign(p.begin(), p.end());
            out.push_back(0);
            // The second NUL matters: IsMulti looks at the byte after the first one to tell a
            // single path from a folder with names.
            out.push_back(0);
            size_t slash = p.find_last_of('/');
            nameOff = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
            size_t dot = p.find_last_of('.');
            // A dot inside a folder name does not count. Without an extension the offset points at
            // the closing NUL.
            extOff = static_cast<WORD>(dot == std::string::npos || dot < nameOff ? p.size() : dot + 1);
        }
        // The size includes both closing NULs, so a path needs two bytes more than its length.
        if (out.size() > ofn->nMaxFile) {
            g_lastError = FNERR_BUFFERTOOSMALL;
            if (ofn->nMaxFile >= 2) {
                // The first two bytes of the buffer carry the size needed, capped at what a WORD
                // holds. A one-byte buffer has no room for it.
                WORD need = static_cast<WORD>(std::min<size_t>(out.size(), 0xFFFF));
                std::memcpy(ofn->lpstrFile, &need, 2);
            }
            return FALSE;
        }
        std::memcpy(ofn->lpstrFile, out.data(), out.size());
        ofn->nFileOffset = nameOff;
        ofn->nFileExtension = extOff;
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle)
            AfxCopyBounded(ofn->lpstrFileTitle, ofn->nMaxFileTitle, Name(paths[0]).c_str());
        // An index of 0 means the answer named no filter, and the caller's value stays.
        if (ans.filterIndex) ofn->nFilterIndex = ans.filterIndex;
        if (!call.defExt.IsEmpty()) {
            std::string n = Name(paths[0]);
            size_t dot = n.find_last_of('.');
            std::string ext = dot == std::string::npos ? std::string() : n.substr(dot + 1);
            // Compared without case, so "a.TXT" matches a default of "txt" and clears the flag.
            // The first path decides for a multiple selection.
            if (strcasecmp(ext.c_str(), call.defExt) != 0) ofn->Flags |= OFN_EXTENSIONDIFFERENT;
            else ofn->Flags &= ~static_cast<DWORD>(OFN_EXTENSIONDIFFERENT);
        }
        return TRUE;
    }
    // The attempts are used up. The caller sees this as a cancel, since no error code is set.
    return FALSE;
}

}  // namespace

// Returns the previous hook so that a test can put it back; setting null brings back the real
// dialog.
afx::FileDialogHook afx::SetFileDialogHook(FileDialogHook hook) { return g_hook.exchange(hook); }

BOOL GetOpenFileName(LPOPENFILENAME lpofn) { return Run(lpofn, true); }
BOOL GetSaveFileName(LPOPENFILENAME lpofn) { return Run(lpofn, false); }
// Reading does not clear the code; the next dialog call on this thread does.
DWORD CommDlgExtendedError() { return g_lastError; }

// ---------------------------------------------------------------------------
// CFileDialog.

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog) {
    m_pParentWnd = pParentWnd;
    std::memset(&m_ofn, 0, sizeof(m_ofn));
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.Flags = dwFlags | OFN_EXPLORER;
    // m_ofn points into this storage, so resizing m_file would leave lpstrFile dangling unless it
    // is set again.
    m_file.assign(4096, 0);
    if (lpszFileName) AfxCopyBounded(m_file.data(), m_file.size(), lpszFileName);
    m_ofn.lpstrFile = m_file.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_file.size());
    m_ofn.lpstrFileTitle = m_szFileTitle;
    m_ofn.nMaxFileTitle = sizeof(m_szFileTitle);
    if (lpszDefExt) {
        // The member keeps its own copy, because m_ofn holds a bare pointer that is used later, in
        // DoModal.
        m_strDefExt = lpszDefExt;
        m_ofn.lpstrDefExt = m_strDefExt;
    }
    if (lpszFilter) {
        // "Text|*.txt|All|*.*||": '|' becomes NUL.
        m_filter = lpszFilter;
        for (char& c : m_filter)
            if (c == '|') c = 0;
        // Ends the list even when the caller left out the final "||". The pointer is taken after
        // these appends because they may move the storage.
        m_filter.push_back(0);
        m_filter.push_back(0);
        m_ofn.lpstrFilter = m_filter.data();
        m_ofn.nFilterIndex = 1;
    }
}

INT_PTR CFileDialog::DoModal() {
    // An owner already in m_ofn wins, then the parent, the main window and the active window. The
    // one found is kept for later calls.
    if (!m_ofn.hwndOwner) {
        CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
        m_ofn.hwndOwner = owner ? owner->GetSafeHwnd() : ::GetActiveWindow();
    }
    BOOL ok = m_bOpenFileDialog ? ::GetOpenFileName(&m_ofn) : ::GetSaveFileName(&m_ofn);
    return ok ? IDOK : IDCANCEL;
}

namespace {
// The names after the folder in a multi-select buffer, or none.
bool IsMulti(const OPENFILENAME& ofn) {
    // Multi-select with a single file chosen still holds one full path followed by two NULs, and
    // counts as not multi.
    if (!(ofn.Flags & OFN_ALLOWMULTISELECT) || !ofn.lpstrFile) return false;
    size_t n = strnlen(ofn.lpstrFile, ofn.nMaxFile);
    return n + 1 < ofn.nMaxFile && ofn.lpstrFile[n + 1] != 0;
}
}  // namespace

CString CFileDialog::GetPathName() const {
    // For a multiple selection the buffer starts with the folder alone, so the first full path is
    // built by the iterator.
    if (IsMulti(m_ofn)) {
        POSITION pos = GetStartPosition();
        return GetNextPathName(pos);
    }
    return CString(std::string(m_ofn.lpstrFile, strnlen(m_ofn.lpstrFile, m_ofn.nMaxFile)).c_str());
}

CString CFileDialog::GetFileName() const {
    CString p = GetPathName();
    int slash = p.ReverseFind('/');
    return slash < 0 ? p : p.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const {
    // The last dot decides: "a.tar.gz" has the extension "gz" here and the title "a.tar" in
    // GetFileTitle.
    CString n = GetFileName();
    int dot = n.ReverseFind('.');
    return dot < 0 ? CString() : n.Mid(dot + 1);
}

CString CFileDialog::GetFileTitle() const {
    CString n = GetFileName();
    int dot = n.ReverseFind('.');
    return dot < 0 ? n : n.Left(dot);
}

POSITION CFileDialog::GetStartPosition() const {
    if (!m_ofn.lpstrFile || !m_ofn.lpstrFile[0]) return NULL;
    // A position is a plain pointer into the file buffer, so it is void once the dialog runs again
    // or the buffer changes.
    return reinterpret_cast<POSITION>(m_ofn.lpstrFile);
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
    const char* buf = m_ofn.lpstrFile;
    const char* end = buf + m_ofn.nMaxFile;
    const char* p = reinterpret_cast<const char*>(pos);
    // A position that is null or outside the buffer ends the iteration with an empty string.
    if (!p || p < buf || p >= end) {
        pos = NULL;
        return CString();
    }
    if (!IsMulti(m_ofn)) {
        pos = NULL;
        return CString(std::string(p, strnlen(p, static_cast<size_t>(end - p))).c_str());
    }
    std::string folder(buf, strnlen(buf, m_ofn.nMaxFile));
    // With "/a\0x.txt\0y.txt\0\0" the start position 0 moves to 3 and gives "/a/x.txt", leaving 9.
    // The next call gives "/a/y.txt", finds the NUL at 15 and sets the position to NULL.
    if (p == buf) p += folder.size() + 1;  // the first name
    std::string name(p, strnlen(p, static_cast<size_t>(end - p)));
    const char* next = p + name.size() + 1;
    pos = (next < end && *next) ? reinterpret_cast<POSITION>(const_cast<char*>(next)) : NULL;
    return CString((folder + "/" + name).c_str());
}
