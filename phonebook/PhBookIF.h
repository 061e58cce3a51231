// The phone book's interface to the data program.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define NTXPHBK_API __attribute__((visibility("default")))
#else
#define NTXPHBK_API
#endif

class NTXPHBK_API CPhBookIF {
public:
    // Shows the phone book. mode 1: data-connection mode (the data numbers;
    // OK fills `settings`, a PhoneBookSettings*). session: an IMAPISession*
    // or NULL (the phone book then logs on itself, once per process).
    // Answers 1 chosen with OK, 2 cancelled, 0 the logon failed, -1 the
    // dialog could not be made.
    int StartPh(int mode, void* session, void* settings);
    // MAPIUninitialize for the process (once, when the data program closes
    // its main window after a phone-book choice).
    void DoUninitialize();
    CPhBookIF& operator=(const CPhBookIF& other);

private:
    int32_t m_nReserved = 0;
};
