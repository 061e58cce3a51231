#include "Password.h"

#include <sodium.h>

#include <cstring>

namespace {
BOOL Init() {
    static const int n = sodium_init();
    return n >= 0;
}
}  // namespace

BOOL MailboxIsPasswordHash(const char* sz) {
    return sz && strncmp(sz, crypto_pwhash_argon2id_STRPREFIX, strlen(crypto_pwhash_argon2id_STRPREFIX)) == 0 &&
           strlen(sz) < crypto_pwhash_STRBYTES;
}

BOOL MailboxHashPassword(const char* szPassword, CString& strStored) {
    if (!szPassword || !*szPassword) {
        strStored = "";
        return TRUE;
    }
    if (MailboxIsPasswordHash(szPassword)) {
        strStored = szPassword;
        return TRUE;
    }
    if (!Init()) return FALSE;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, szPassword, strlen(szPassword), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return FALSE;
    strStored = out;
    sodium_memzero(out, sizeof out);
    return TRUE;
}

BOOL MailboxVerifyPassword(const char* szStored, const char* szTyped) {
    if (!szTyped) szTyped = "";
    if (!szStored || !*szStored) return *szTyped == 0;
    if (!MailboxIsPasswordHash(szStored) || !Init()) return FALSE;
    return crypto_pwhash_str_verify(szStored, szTyped, strlen(szTyped)) == 0;
}
