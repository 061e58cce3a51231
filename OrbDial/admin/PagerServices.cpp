// The paging services file.
#include "PagerServices.h"

#include <Util.h>

#include <cstdio>
#include <cstring>

namespace {
const char kServices[] = "Services";
const char kAccess[] = "Access";
const char kProtocol[] = "Protocol";

// An empty number passes. A control character such as a line break would split the entry in the
// file. The cast keeps bytes from 0x80 up from comparing as negative, so they are accepted.
BOOL IsAccessNumber(const CString& s) {
    if (s.GetLength() > PAGER_ACCESS_LIMIT) return FALSE;
    for (int i = 0; i < s.GetLength(); ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f) return FALSE;
    return TRUE;
}
}  // namespace

// Any failure gives an empty path, which ReadPagerServices treats as no services and
// WritePagerServices refuses.
CString PagerServicesFile() {
    CString folder;
    if (dwRegGetValue(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", "Path", folder) != 0 || folder.IsEmpty())
        return CString();
    return MakePath(folder, "pservice.ini");
}

BOOL IsPagerServiceName(const CString& str) {
    if (str.IsEmpty() || str.GetLength() > PAGER_NAME_LIMIT) return FALSE;
    if (str.FindOneOf("[]=;") >= 0) return FALSE;
    if (str[0] == ' ' || str[str.GetLength() - 1] == ' ') return FALSE;  // the file trims them
    for (int i = 0; i < str.GetLength(); ++i)
        if (static_cast<unsigned char>(str[i]) < 0x20 || str[i] == 0x7f) return FALSE;
    return TRUE;
}

std::vector<PagerService> ReadPagerServices(const char* szFile) {
    std::vector<PagerService> v;
    if (!szFile || !*szFile) return v;
    char keys[5120] = "";
    // A null key name asks for all key names of the section, each ended by a null: "A" and "B"
    // arrive as A, 0, B, 0, 0. The loop steps over each name and its null and stops at the empty
    // one.
    DWORD n = GetPrivateProfileString(kServices, NULL, "", keys, sizeof keys, szFile);
    for (const char* p = keys; p < keys + n && *p; p += std::strlen(p) + 1) {
        PagerService s;
        s.name = p;
        if (!IsPagerServiceName(s.name)) continue;
        char access[260] = "";
        GetPrivateProfileString(s.name, kAccess, "", access, sizeof access, szFile);
        s.access = CString(access).Left(PAGER_ACCESS_LIMIT);
        // The call returns an unsigned value; going through int keeps a stored -1 as -1 where long
        // is wider than int.
        s.protocol = static_cast<long>(static_cast<int>(GetPrivateProfileInt(s.name, kProtocol, 0, szFile)));
        v.push_back(s);
    }
    return v;
}

BOOL WritePagerServices(const char* szFile, const std::vector<PagerService>& services) {
    if (!szFile || !*szFile) return FALSE;
    for (const PagerService& s : services)
        if (!IsPagerServiceName(s.name) || !IsAccessNumber(s.access)) return FALSE;
    // Every entry has been checked by now, so a refusal loses nothing. Starting from no file drops
    // the sections of deleted services and makes the key order follow the vector.
    DeleteFile(szFile);
    BOOL ok = TRUE;
    for (const PagerService& s : services) {
        CString protocol;
        protocol.Format("%d", static_cast<int>(s.protocol));
        ok &= WritePrivateProfileString(kServices, s.name, "", szFile);
        ok &= WritePrivateProfileString(s.name, kAccess, s.access, szFile);
        ok &= WritePrivateProfileString(s.name, kProtocol, protocol, szFile);
    }
    return ok;
}
