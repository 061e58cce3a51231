// The phone-book dialog: opening, choosing, searching, sorting, container
// changes, the entry commands and the desktop shortcut.
#include "PhoneBookDlg.h"

#include <winreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Runs the phone-book dialog, turning window messages into operations on m_data, the address-book
// cache, and showing its rows in the grid. OnInitDialog logs on, builds the tool bar and grid, and
// loads the containers and then the first one's rows; after that OnCommand and WindowProc pass
// user actions to their handlers. Grid row 0 is the header, so cached row n is grid row n + 1. The
// sort key and order are kept in the dialog and go into each load, so reloaded rows keep the
// chosen order.
const char kDefaultInstall[] = "C:\\Program Files\\NorvelCommunications";
// The program the shortcut starts (the data program; it takes "name:number"
// as the entry to dial).
const char kDataProgram[] = "NTXData";

// Ignores case and looks at no more than n characters, so an n of 0 makes any two texts equal.
int Compare(const CString& a, const CString& b, int n) {
    return strncasecmp(a.GetString(), b.GetString(), static_cast<size_t>(n));
}

// A value of a launcher line: control characters dropped, the characters
// the format reserves escaped, and the whole value quoted.
std::string Quoted(const CString& s) {
    std::string out = "\"";
    for (const char* p = s.GetString(); *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A line break inside the value would end the line and let the rest be read as another
        // key.
        if (c < 0x20 || c == 0x7F) continue;
        if (c == '\\') {
            // An Exec value is unescaped twice, first as a string and then as a quoted argument,
            // so one backslash has to be written as four.
            out += "\\\\\\\\";
            continue;
        }
        // These need one backslash at the quoting level, which is written as two at the string
        // level: $5 becomes two backslashes followed by $5.
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        // A single percent sign starts a field code in an Exec line; doubled, it stands for
        // itself.
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += static_cast<char>(c);
    }
    out += "\"";
    return out;
}

// For values that are unescaped only once and not quoted: a backslash is doubled, and control
// characters are dropped to keep the value on its line.
std::string OneLine(const CString& s) {
    std::string out;
    for (const char* p = s.GetString(); *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) continue;
        if (*p == '\\') out += '\\';
        out += *p;
    }
    return out;
}

}  // namespace

CPhoneBookDlg::CPhoneBookDlg(int nMode, IMAPISession* pSession, PhoneBookSettings* pSettings, CWnd* pParent)
    : CDialog(IDD_PHONEBOOK, pParent), m_data(nMode, pSession), m_pSettings(pSettings) {}

CString CPhoneBookDlg::DesktopFolder() {
    // The user's desktop: XDG's setting, else "Desktop" in the home folder.
    const char* xdg = std::getenv("XDG_DESKTOP_DIR");
    CString path;
    if (xdg && *xdg && std::strlen(xdg) < PHBK_MAX_PATH) {
        path = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // The 8 is the length of "/Desktop"; the sum has to stay below PHBK_MAX_PATH to leave room
        // for the closing zero.
        if (!home || !*home || std::strlen(home) + 8 >= PHBK_MAX_PATH) return CString();
        path.Format("%s/Desktop", home);
    }
    struct stat st{};
    // An empty answer means no usable desktop folder: OnInitDialog then stops before loading the
    // containers, and MakeShortcut refuses.
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return CString();
    return path;
}

CString CPhoneBookDlg::InstallFolder() {
    HKEY key = NULL;
    // Stays in force when the key or value is missing, is not REG_SZ, does not fit the buffer or
    // is empty.
    CString path = kDefaultInstall;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvel\\Communications", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char buf[PHBK_MAX_PATH] = {};
        DWORD type = 0, size = sizeof buf;
        if (RegQueryValueEx(key, "Path", NULL, &type, reinterpret_cast<LPBYTE>(buf), &size) == ERROR_SUCCESS &&
            type == REG_SZ && size > 0 && size <= sizeof buf) {
            // Registry strings need not be stored with a closing zero, so one is forced at the end
            // of the buffer.
            buf[sizeof buf - 1] = 0;
            if (buf[0]) path = buf;
        }
        RegCloseKey(key);
    }
    return path;
}

BOOL CPhoneBookDlg::OnInitDialog() {
    // 1.
    if (m_data.LogOn(this) != 1) {
        // This 0 becomes the result of DoModal, and so StartPh's answer for a failed logon.
        EndDialog(0);
        return FALSE;
    }
    // 2.
    CDialog::OnInitDialog();
    if (CWnd* edit = GetDlgItem(IDC_PHBK_SEARCH)) {
        m_pSearch = edit;
        edit->SendMessage(EM_LIMITTEXT, PHBK_MAX_SEARCH);
    }
    // From here a step that fails returns TRUE: the dialog stays open without the parts that
    // follow, and the handlers test for a missing grid or for no rows.
    if (!m_toolBar.Create(this, IDC_PHBK_TOOLBAR)) return TRUE;
    m_toolBar.AutoSize();
    m_pContainers = &m_toolBar.Containers();
    // 3.
    if (m_grid.SubclassDlgItem(IDC_PHBK_GRID, this)) m_grid.SetUp();
    if (!m_grid.GetSafeHwnd()) return TRUE;
    // 4.
    m_strDesktop = DesktopFolder();
    CString install = InstallFolder();
    lstrcpyn(m_szInstall, install, sizeof m_szInstall);
    if (m_strDesktop.IsEmpty()) return TRUE;
    // 5.
    if (m_data.LoadContainers(this, m_pContainers) != 1) return TRUE;
    // Setting the selection from code sends no change note, so the first container's rows are
    // loaded explicitly below.
    m_pContainers->SetCurSel(0);
    // 6.
    m_data.m_nContainer = 0;
    m_data.m_nSelectedRow = 0;
    int n = m_data.LoadRows(m_ulSortKey, m_nSortOrder);
    if (n >= 0) {
        m_grid.FillRows(0, m_data.ShownRows(), &m_data.m_rows);
        m_grid.SetFocus();
        // FALSE tells the dialog manager that the focus was already set; TRUE would move it to the
        // first control.
        return FALSE;
    }
    return TRUE;
}

// Turns the grid's current cell into an index of m_rows: grid row 1 gives 0, and the header gives
// false. *pRow may have been written even when the answer is false, so it counts only with true.
bool CPhoneBookDlg::CurrentRow(int* pRow) const {
    ROWCOL r = 0, c = 0;
    if (!m_grid.GetSafeHwnd() || !m_grid.GetCurrentCell(&r, &c) || r == 0) return false;
    *pRow = static_cast<int>(r) - 1;
    return *pRow < m_data.ShownRows();
}

void CPhoneBookDlg::Choose() {
    if (m_data.ShownRows() == 0) return;
    int row = 0;
    if (!CurrentRow(&row)) return;
    // FillSettings reads the chosen row from m_nSelectedRow, so this must come first.
    m_data.m_nSelectedRow = row;
    const PhoneBookRow& r = m_data.m_rows[row];
    // A distribution list or an entry without a number cannot be dialled, so the dialog stays
    // open.
    if (r.strAddrType == "MAPIPDL" || r.strPhone.IsEmpty()) return;
    if (m_data.FillSettings(m_pSettings) == -1)
        MessageBox("Can not Get Property,Maybe MAPI Service Provider is wrong", NULL, MB_OK);
    EndDialog(1);
}

void CPhoneBookDlg::SelectRow(int nRow) {
    // Search passes -1 when nothing fits; the selection then stays where it was.
    if (nRow < 0 || !m_grid.GetSafeHwnd()) return;
    ROWCOL r = static_cast<ROWCOL>(nRow) + 1;
    m_grid.SelectRange(CGridRange(r, 1, r, 4));
    m_grid.SetCurrentCell(r, 1);
    m_grid.ScrollCellInView(r, 1);
}

// Finds the row whose name starts with the typed text, or else a near one. With Adams, Baker,
// Clark in ascending order, "Ba" selects Baker, "Bb" stops at Clark, the first name past it, and
// "Z" runs through and takes the last row. An empty text matches the first row.
void CPhoneBookDlg::Search() {
    if (m_pSearch) m_pSearch->GetWindowText(m_strSearch);
    if (m_strSearch.GetLength() > PHBK_MAX_SEARCH) m_strSearch = m_strSearch.Left(PHBK_MAX_SEARCH);
    int n = m_strSearch.GetLength();
    int shown = m_data.ShownRows();
    bool byName = m_ulSortKey == PR_DISPLAY_NAME;
    int found = -1, remembered = -1;
    bool stopped = false, equal = false;
    for (int i = 0; i < shown; ++i) {
        const CString& name = m_data.m_rows[i].strName;
        int c = Compare(m_strSearch, name, n);
        if (c == 0) {
            found = i;
            stopped = equal = true;
            break;
        }
        // Rows sorted by name allow an early stop: once a name lies past the text in the current
        // order, no later one can match.
        if (byName && ((m_nSortOrder == PHBK_SORT_ASCENDING && c < 0) ||
                       (m_nSortOrder == PHBK_SORT_DESCENDING && c > 0))) {
            found = i;
            stopped = true;
            break;
        }
        // Sorted by another column, the names are in no order, so the greatest name below the text
        // is remembered. For "Bb" among Clark, Adams, Baker, Adams is remembered first and then
        // replaced by Baker.
        if (c > 0 && (remembered < 0 || Compare(name, m_data.m_rows[remembered].strName, n) > 0)) remembered = i;
    }
    if (!byName && !equal) {
        found = remembered;
    } else if (!stopped) {
        // No name matched or lay past the text, so the last row is nearest; with no rows this
        // gives -1.
        found = shown - 1;
    }
    SelectRow(found);
    // A search runs at each change of the text, so the focus goes back to the edit for the next
    // key.
    if (m_pSearch) m_pSearch->SetFocus();
}

void CPhoneBookDlg::Sort(ROWCOL nCol, ROWCOL nPrevCol, int nOrder) {
    if (nPrevCol != nCol) m_grid.SetHeaderText(nPrevCol);
    if (nCol == 1 || nCol == 2)
        m_ulSortKey = PR_DISPLAY_NAME;
    else if (nCol == 3)
        m_ulSortKey = PR_COMPANY_NAME;
    else if (nCol == 4)
        m_ulSortKey = PR_BUSINESS_TELEPHONE_NUMBER;
    else
        return;
    // Search relies on the key and order matching how m_rows is sorted, so they change together
    // with the sort below.
    m_nSortOrder = nOrder;
    m_data.SortRows(m_ulSortKey, m_nSortOrder);
    m_grid.FillRows(0, m_data.ShownRows(), &m_data.m_rows);
    m_grid.Invalidate();
}

void CPhoneBookDlg::ChangeContainer(int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_data.m_containers.size())) return;
    m_data.m_nContainer = nIndex;
    m_data.m_nExcludedRow = -1;
    int n = m_data.LoadRows(m_ulSortKey, m_nSortOrder);
    // A refused restriction counts as an empty container and clears the grid; other failures
    // return and leave the grid as it is.
    if (n == -3) {
        m_data.m_nRowTotal = 0;
    } else if (n < 0) {
        return;
    }
    m_data.m_nSelectedRow = 0;
    m_grid.FillRows(0, m_data.ShownRows(), &m_data.m_rows);
}

void CPhoneBookDlg::NewEntry() {
    int r = m_data.NewEntry(this);
    if (r < 0) {
        MessageBox("You Don't have Right to access this Phone Book", "Phbook Error", MB_OK);
    } else if (r == 0) {
        // Only 0 reloads; 1 means the user cancelled and nothing has changed.
        if (m_data.LoadRows(m_ulSortKey, m_nSortOrder) >= 0) m_grid.FillRows(0, m_data.ShownRows(), &m_data.m_rows);
    }
}

void CPhoneBookDlg::Details() {
    ROWCOL cr = 0, cc = 0;
    if (!m_grid.GetSafeHwnd() || !m_grid.GetCurrentCell(&cr, &cc) || cr == 0) return;
    m_data.m_nSelectedRow = static_cast<int>(cr) - 1;
    int r = m_data.ShowDetails(this);
    if (r < 0) {
        MessageBox("You don't have the right!", "PhBook Error", MB_OK);
        return;
    }
    if (r == 1) return;
    if (m_data.LoadRows(m_ulSortKey, m_nSortOrder) > 0) {
        int i = m_data.m_nSelectedRow;
        if (i >= 0 && i < m_data.ShownRows()) {
            const PhoneBookRow& row = m_data.m_rows[i];
            m_grid.SetValueRange(CGridRange(cr, 2), row.strName);
            m_grid.SetValueRange(CGridRange(cr, 3), row.strCompany);
            m_grid.SetValueRange(CGridRange(cr, 4), row.strPhone);
        }
    }
    m_grid.SetFocus();
}

void CPhoneBookDlg::Delete() {
    if (m_data.ShownRows() == 0) return;
    int row = 0;
    if (!CurrentRow(&row)) return;
    // DeleteEntry takes the row from here, not from the grid.
    m_data.m_nSelectedRow = row;
    CString ask;
    ask.FormatMessage(IDS_PHBK_ASKDELETE, m_data.m_rows[row].strName.GetString());
    if (MessageBox(ask, NULL, MB_OKCANCEL) == IDCANCEL) return;
    if (m_data.DeleteEntry() == -1) MessageBox("Can not delete item", "Phbook Error", MB_OK);
    // Reloaded even after a failed delete, so the grid shows what the container really holds; if
    // the load fails, the grid is left alone.
    if (m_data.LoadRows(m_ulSortKey, m_nSortOrder) >= 0)
        m_grid.FillRows(m_data.m_nSelectedRow, m_data.ShownRows(), &m_data.m_rows);
}

std::string CPhoneBookDlg::ShortcutText(const CString& program, const CString& folder, const CString& argument) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" PHBK_SHORTCUT_NAME "\n";
    text += "Comment=" PHBK_SHORTCUT_NAME "\n";
    // Program and argument are quoted separately, so the entry "Ann Lee:555" reaches the program
    // as one argument despite its space.
    text += "Exec=" + Quoted(program) + " " + Quoted(argument) + "\n";
    text += "Path=" + OneLine(folder) + "\n";
    return text;
}

BOOL CPhoneBookDlg::MakeShortcut(int nRow) {
    // The index of a dropped row comes straight from a message, so its range is checked here.
    if (nRow < 0 || nRow >= m_data.ShownRows() || m_strDesktop.IsEmpty()) return FALSE;
    const PhoneBookRow& row = m_data.m_rows[nRow];
    CString program, argument, file;
    program.Format("%s/%s", m_szInstall, kDataProgram);
    argument.Format("%s:%s", row.strName.GetString(), row.strPhone.GetString());
    // The file's name is fixed; only the desktop folder comes before it.
    file.Format("%s/%s.desktop", m_strDesktop.GetString(), PHBK_SHORTCUT_NAME);
    if (file.GetLength() >= PHBK_MAX_PATH) return FALSE;
    std::string text = ShortcutText(program, m_szInstall, argument);
    // The text goes to a temporary file in the same folder and is then renamed, so a half-written
    // shortcut never stands under the final name. As that name is fixed, a new shortcut replaces
    // the one before.
    CString temp = file + ".tmp";
    FILE* f = std::fopen(temp, "wb");
    if (!f) return FALSE;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // because buffered data may only be written then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp, file) != 0) {
        std::remove(temp);
        return FALSE;
    }
    ::chmod(file, 0755);
    return TRUE;
}

BOOL CPhoneBookDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT id = LOWORD(wParam);
    UINT code = HIWORD(wParam);
    if (id == IDC_PHBK_SEARCH) {
        // The platform's edit notes changes with EN_CHANGE only; the search
        // is the same for either note.
        if (code == EN_UPDATE || code == EN_CHANGE) Search();
        return TRUE;
    }
    switch (id) {
    case 1:
    case 3:
        Choose();
        return TRUE;
    case 2:
    case 4:
        // This 2 is what StartPh answers for a cancelled dialog.
        EndDialog(2);
        return TRUE;
    case ID_PHBK_NEW:
        NewEntry();
        return TRUE;
    case ID_PHBK_PROPERTY:
        Details();
        return TRUE;
    case ID_PHBK_DELETE:
    case ID_PHBK_DELETE2:
        Delete();
        return TRUE;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

BOOL CPhoneBookDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    // Only notes from the tool bar's own window are offered to TipText; those it does not answer
    // go to the base class.
    if (hdr && m_toolBar.GetSafeHwnd() && hdr->hwndFrom == m_toolBar.GetSafeHwnd() && m_toolBar.TipText(hdr)) {
        *pResult = 0;
        return TRUE;
    }
    return CDialog::OnNotify(wParam, lParam, pResult);
}

LRESULT CPhoneBookDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        Delete();
        return 0;
    case WM_PHBK_SORT:
        // lParam packs two values: 0x00070001 means previous column 1 and order 7,
        // PHBK_SORT_DESCENDING.
        Sort(static_cast<ROWCOL>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PHBK_CONTAINER:
        ChangeContainer(static_cast<int>(wParam));
        return 0;
    case WM_PHBK_CHOOSE:
        Choose();
        return 0;
    case WM_PHBK_SHORTCUT: {
        int row = 0;
        if (CurrentRow(&row)) MakeShortcut(row);
        return 0;
    }
    case WM_PHBK_DROPPED:
        // A drop names its row in wParam, while the shortcut command above uses the grid's current
        // row.
        MakeShortcut(static_cast<int>(wParam));
        return 0;
    default:
        return CDialog::WindowProc(message, wParam, lParam);
    }
}
