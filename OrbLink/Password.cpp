/*
 * Turns mailbox passwords into Argon2id hash strings and checks typed ones against them. Hashing
 * and checking both pass the text through KeypadDigits first, so changing that mapping would stop
 * existing hashes from matching. An empty stored form means no password and matches only empty
 * input.
 */
#include "Password.h"

#include "../Util/Util.h"

#include <sodium.h>

#include <cstring>

namespace {
BOOL Init() {
    // The local static runs sodium_init once, even when threads race; a repeat result of 1 still
    // counts as success.
    static const int n = sodium_init();
    return n >= 0;
}
}  // namespace

BOOL MailboxIsPasswordHash(const char* sz) {
    // The constant counts the terminating null, hence strictly less.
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
    // A caller at a telephone can only key digits: the keys of the letters
    // are what is kept, so "jane" and 5263 open the same mailbox anywhere.
    CString strKeys(szPassword);
    KeypadDigits(strKeys);
    char out[crypto_pwhash_STRBYTES];
    const int r = crypto_pwhash_str_alg(out, strKeys, strKeys.GetLength(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13);
    sodium_memzero(strKeys.GetBuffer(0), strKeys.GetLength());
    strKeys.ReleaseBuffer(0);
    if (r != 0) return FALSE;
    strStored = out;
    sodium_memzero(out, sizeof out);
    return TRUE;
}

BOOL MailboxVerifyPassword(const char* szStored, const char* szTyped) {
    if (!szTyped) szTyped = "";
    if (!szStored || !*szStored) return *szTyped == 0;
    // Stored text that is neither empty nor a hash matches nothing.
    if (!MailboxIsPasswordHash(szStored) || !Init()) return FALSE;
    CString strKeys(szTyped);
    KeypadDigits(strKeys);
    const BOOL fMatch = crypto_pwhash_str_verify(szStored, strKeys, strKeys.GetLength()) == 0;
    sodium_memzero(strKeys.GetBuffer(0), strKeys.GetLength());
    strKeys.ReleaseBuffer(0);
    return fMatch;
}
