// The phone book's exported interface.
#include "PhBookIF.h"

#include "PhoneBookDlg.h"

// Runs the dialog modally as a local object and hands its EndDialog code straight back, so a
// process-wide MAPI session outlives the dialog.
int CPhBookIF::StartPh(int mode, void* session, void* settings) {
    CPhoneBookDlg dlg(mode, static_cast<IMAPISession*>(session), static_cast<PhoneBookSettings*>(settings));
    return static_cast<int>(dlg.DoModal());
}

void CPhBookIF::DoUninitialize() { MAPIUninitialize(); }

CPhBookIF& CPhBookIF::operator=(const CPhBookIF& other) {
    m_nReserved = other.m_nReserved;
    return *this;
}
