// The machine's printers for automatic printing of received faxes: name,
// port and driver of each local printer and connection. The enumeration is
// a seam: the program asks the print system (CUPS, through lpstat started
// with an argument vector); tests put their own list in its place.
#pragma once

#include <afx.h>

#include <string>
#include <vector>

struct CAdminPrinter {
    CString strName;
    CString strPort;
    CString strDriver;
};

// The port of the fax driver's own printers, which never print faxes.
#define ADMIN_FAX_PORT "FaxPort"

// 0 with the printers, ERROR_NOT_ENOUGH_MEMORY when the list's room could not
// be had, another code when the print system could not be asked.
typedef DWORD (*AdminPrinterEnumerator)(std::vector<CAdminPrinter>* pPrinters);

DWORD EnumAdminPrinters(std::vector<CAdminPrinter>* pPrinters);
// Replaces the enumerator (NULL: the print system's); answers the one before.
AdminPrinterEnumerator SetAdminPrinterEnumerator(AdminPrinterEnumerator pfn);

// "<name> on <port>", the text the system page shows and stores.
CString PrinterText(const CAdminPrinter& printer);

// The print system's list: runs `lpstat -v` (the program given, found on
// PATH when it has no "/") and reads its lines "device for NAME: URI"; the
// URI is the port. Output past 1 MiB, names and ports with control
// characters or longer than 255 bytes are left out.
DWORD EnumCupsPrinters(const char* szLpstat, std::vector<CAdminPrinter>* pPrinters);
// The parsing half, for lpstat's output.
void ParseLpstatDevices(const std::string& text, std::vector<CAdminPrinter>* pPrinters);
