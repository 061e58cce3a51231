// Mailbox passwords: kept as salted slow hashes, never as the digits.
#pragma once

#include <afx.h>

// The stored form of a password: "" stays "" (no password); a text that is
// already a stored hash is kept as it is (the administration pages write back
// what they read). FALSE when the hash could not be made.
BOOL HostHashPassword(const char* szPassword, CString& strStored);
// TRUE when szTyped is the password whose stored form is szStored.
BOOL HostVerifyPassword(const char* szStored, const char* szTyped);
// TRUE when sz has the shape of a stored hash.
BOOL HostIsPasswordHash(const char* sz);
