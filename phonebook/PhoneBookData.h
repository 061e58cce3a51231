// CPhoneBookData: the phone book's access to the MAPI address book. One
// object lives in each phone-book dialog; the MAPI session it logs on to is
// kept for the whole process.
#pragma once

#include <afxwin.h>

#include <mapix.h>

#include "PhBkSettings.h"

#include <cstdint>
#include <vector>

// Sort orders of the rows (and the header buttons' states).
enum { PHBK_SORT_ASCENDING = 6, PHBK_SORT_DESCENDING = 7, PHBK_SORT_NONE = 8 };

// What one address-book property may hold before it is cut (texts) or
// refused (entry identifiers).
enum { PHBK_MAX_TEXT = 255, PHBK_MAX_ENTRYID = 1024 };

// The provider-defined long properties of an entry's connection settings,
// in the order they are asked for.
#define PR_PHBK_EMULATION 0x663A0003u
#define PR_PHBK_ROWS 0x663C0003u
#define PR_PHBK_COLUMNS 0x663E0003u
#define PR_PHBK_BAUD 0x66330003u
#define PR_PHBK_DATABITS 0x66340003u
#define PR_PHBK_STOPBITS 0x66350003u
#define PR_PHBK_PARITY 0x66360003u
#define PR_PHBK_FLOWCONTROL 0x66390003u
#define PR_PHBK_PROTOCOL 0x662A0003u

struct PhoneBookRow {
    CString strName;
    CString strCompany;
    CString strPhone;
    CString strAddrType;
    std::vector<BYTE> entryID;  // a copy of the table row's PR_ENTRYID
};

struct PhoneBookContainer {
    CString strName;
    std::vector<BYTE> entryID;
};

class CPhoneBookData {
public:
    CPhoneBookData(int nMode, IMAPISession* pCallerSession);
    ~CPhoneBookData();
    CPhoneBookData(const CPhoneBookData&) = delete;
    CPhoneBookData& operator=(const CPhoneBookData&) = delete;

    // 1 when a session is there afterwards, -1 when the logon failed.
    int LogOn(CWnd* pDlg, LPCSTR pszProfile = NULL);
    // Fills the container cache (and the combo box, when given): 1, or -1..-6.
    int LoadContainers(CWnd* pDlg, CComboBox* pCombo);
    // Caches the suite's entries of the current container, sorted: the
    // number of rows cached, 0 for none, or -1..-9.
    int LoadRows(ULONG ulSortKey, int nOrder);
    // Sorts the rows shown; answers how many were considered.
    int SortRows(ULONG ulSortKey, int nOrder);
    // The chosen row into the record (mode 1): 1, or -1 when the entry
    // cannot be opened.
    int FillSettings(PhoneBookSettings* pSettings);
    // 0 created (or nothing to create), 1 cancelled, negative on failure.
    int NewEntry(CWnd* pDlg);
    // 0 shown, 1 cancelled, -1 failure.
    int ShowDetails(CWnd* pDlg);
    // 0, or -1 on failure.
    int DeleteEntry();

    // The session in use (the caller's, else the process-wide one).
    IMAPISession* Session() const;
    // The process-wide session (NULL before the first logon). Never released.
    static IMAPISession* ProcessSession();

    // The rows shown: the row total, less the one left out.
    int ShownRows() const;

    std::vector<PhoneBookRow> m_rows;
    std::vector<PhoneBookContainer> m_containers;
    PhoneBookSettings m_defaults;
    int m_nExcludedRow = -1;
    int m_nContainer = 0;
    int m_nSelectedRow = 0;
    int m_nRowTotal = 0;
    int m_nMode;

private:
    static ULONG_PTR WindowOf(CWnd* pWnd);
    HRESULT OpenContainer(IABContainer** ppContainer);
    ULONG PhoneTag() const;

    IMAPISession* m_pCallerSession;
    IAddrBook* m_pAddrBook = nullptr;
};
