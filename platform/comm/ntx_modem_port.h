// The virtual serial ports of the standalone modem emulator (ntxmodem): each
// port NAME is a socket <NTX_ROOT>/run/modem/NAME.sock (SOCK_SEQPACKET) that
// serves one client at a time. The modem keeps the master of a pty and
// hands the client the slave; the socket carries the line signals.
//
// A COMn port whose device value (HKLM "Software\NorvelTelvix\Ports" "COMn",
// or NtxCommSetDevicePath) is "ntxmodem:NAME" opens that port.
#pragma once

#include "winbase_comm.h"

#include <cstdint>
#include <string>

namespace ntx::modemport {

// Every message is one packet of this shape.
struct Message {
    uint8_t type;
    uint8_t a;  // HELLO/STATUS: MS_* bits; LINES: DTR; BREAK: on
    uint8_t b;  // LINES: RTS
    uint8_t reserved;
    uint32_t value;  // HELLO/STATUS: the connection's rate (115200 without one)
};
static_assert(sizeof(Message) == 8);

enum : uint8_t {
    // modem → client
    kHello = 1,    // the port is open; the slave's descriptor rides along (SCM_RIGHTS)
    kStatus = 2,   // the modem's lines changed
    kRefused = 3,  // another client holds the port
    // client → modem
    kLines = 16,   // DTR and RTS
    kBreak = 17,   // break on or off (logged only)
    kClose = 18,   // the client's last handle is gone: counts as DTR off
};

// The device value prefix of a COM port mapped to a virtual port.
constexpr const char kDevicePrefix[] = "ntxmodem:";

// Port names become file names: letters, digits, '_', '-', '.' (not
// leading), 1 to 64 characters.
bool ValidPortName(const std::string& name);
// <NTX_ROOT>/run/modem (created on demand by the modem, 2770 with the suite group).
std::string SocketFolder();
std::string SocketPath(const std::string& name);

}  // namespace ntx::modemport

// Opens the virtual port NAME as a comm handle (what CreateFile of a COM port
// mapped to "ntxmodem:NAME" answers): INVALID_HANDLE_VALUE with 2 when no
// modem serves the port, 5 when another client holds it or the modem is not
// one of the suite's, 87 for a bad name.
HANDLE NtxCommOpenModemPort(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
