// The machine root and the user root of the suite.
//
// NTX_ROOT names the machine's root folder (default /var/lib/ntx when it can
// be written, else $HOME/.local/share/ntx): the HKLM hive, the run folder
// (sockets, named objects) and the install folder. NTX_USER_ROOT names the
// user's folder (default $XDG_CONFIG_HOME/ntx, else $HOME/.config/ntx): the
// HKCU hive and the user's stores. Both are read from the process environment
// at first use and kept for the life of the process.
#pragma once

#include <string>

namespace ntx {

const std::string& MachineRoot();
const std::string& UserRoot();

// <root>/run, created on demand with mode 2770 (group: the suite group when it
// exists). Holds the named objects and the RPC endpoints.
std::string RunDir();

// Creates a folder and its missing parents with the given mode (applied
// against the umask with chmod). Returns 0 or the Win32 error.
unsigned long MakeDirs(const std::string& path, unsigned mode);

// The suite group's id ("ntx", or NTX_GROUP), or -1 when it does not exist.
long SuiteGroupId();

}  // namespace ntx
