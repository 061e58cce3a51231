// The paging services of "pservice.ini" in the install folder: section
// "Services" lists the services in order (keys with empty values); each
// service's own section holds "Access" (the number the modem dials) and
// "Protocol" (1 TAP, the alphanumeric paging protocol).
#pragma once

#include <afx.h>

#include <vector>

#define PAGER_PROTOCOL_TAP 1L
#define PAGER_PROTOCOL_DIRECT 2L

struct PagerService {
    CString name;
    CString access;
    long protocol = 0;
};

// Bounds of the file's values, as the dialog's edits have them.
enum { PAGER_NAME_LIMIT = 40, PAGER_ACCESS_LIMIT = 40 };

// The file in the folder of HKLM "Software\NorvelTelvix" value "Path"
// (empty when the value is missing).
CString PagerServicesFile();
// A name that can be a section and a key of the file: not empty, at most 40
// characters, no control characters and none of "[]=;".
BOOL IsPagerServiceName(const CString& str);
// The services in file order; a missing file gives none. Entries whose name
// could not have been written by WritePagerServices are left out, access
// numbers are cut to their bound.
std::vector<PagerService> ReadPagerServices(const char* szFile);
// Rewrites the file with these services in this order. FALSE, with the file
// untouched, when a name or access number is not one the file can hold.
BOOL WritePagerServices(const char* szFile, const std::vector<PagerService>& services);
