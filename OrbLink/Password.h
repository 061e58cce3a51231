// Mailbox passwords: kept as salted slow hashes, never as the digits. The
// host stores through these and every reader compares through them.
#pragma once

#include <afx.h>

#include "RpcClient.h"

// The stored form of a password: "" stays "" (no password); a text that is
// already a stored hash is kept as it is (the administration pages write back
// what they read). FALSE when the hash could not be made.
NTXLINK_API BOOL MailboxHashPassword(const char* szPassword, CString& strStored);
// TRUE when szTyped is the password whose stored form is szStored.
NTXLINK_API BOOL MailboxVerifyPassword(const char* szStored, const char* szTyped);
// TRUE when sz has the shape of a stored hash.
NTXLINK_API BOOL MailboxIsPasswordHash(const char* sz);
