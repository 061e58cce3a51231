// The fax library is found by name and answers a data call's modem
// configuration; anything but a character device is refused.
#include "orbfax.h"

#include <gtest/gtest.h>
#include <ntx_comm.h>
#include <windows.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

typedef LONG (*PFNCONFIG)(HANDLE, LPVOID*, DWORD*);

TEST(FaxLibrary, AnswersTheConfigurationOfADataCallsModem) {
    HMODULE hFax = ::LoadLibrary("orbfax");
    ASSERT_NE(nullptr, hFax) << ::GetLastError();
    auto pfn = reinterpret_cast<PFNCONFIG>(::GetProcAddress(hFax, "TapiGetFaxModemConfiguration"));
    ASSERT_NE(nullptr, pfn);

    int master = -1, slave = -1;
    ASSERT_EQ(0, ::openpty(&master, &slave, nullptr, nullptr, nullptr));
    HANDLE hComm = NtxCreateCommHandle(master, nullptr);
    ASSERT_NE(nullptr, hComm);

    LPVOID pCfg = nullptr;
    DWORD cb = 0;
    EXPECT_EQ(0, pfn(hComm, &pCfg, &cb));
    ASSERT_NE(nullptr, pCfg);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_CONFIG_SIZE), cb);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_CONFIG_SIZE), *static_cast<DWORD*>(pCfg));

    // A plain file is no modem; missing out pointers are refused.
    char path[] = "/tmp/orbfax-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    HANDLE hFile = ::CreateFile(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    EXPECT_EQ(ERROR_INVALID_HANDLE, pfn(hFile, &pCfg, &cb));
    EXPECT_EQ(ERROR_INVALID_HANDLE, pfn(INVALID_HANDLE_VALUE, &pCfg, &cb));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, pfn(hComm, nullptr, &cb));
    ::CloseHandle(hFile);
    ::unlink(path);
    ::CloseHandle(hComm);
    ::close(slave);
}

}  // namespace
