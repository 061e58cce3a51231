// What the converter programs (dcxmaker, faxrender) share: the time limit,
// the private temporary folder, a quiet standard error, and placing the
// finished image at the output path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ntxconv {

// Sets the program's name for its messages, keeps its own standard error
// and sends fd 2 (where libraries print) to /dev/null.
void Init(const char* program);

// "<program>: <text>" on the program's standard error.
void Message(const std::string& text);

// HKLM "Software\NorvelTelvix" "ConverterSeconds", default 120.
unsigned ConverterSeconds();

// Ends the program with 124, its temporary files removed, once `seconds`
// have passed, unless destroyed first.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct Impl;
    Impl* m_impl;
};

// A private (0700) folder in the temporary folder, removed by Cleanup.
bool MakePrivateFolder(std::string& dir, std::string& reason);

// Moves a finished file to the output: a rename, or across file systems a
// copy beside the output renamed into place.
bool PlaceOutput(const std::string& from, const std::string& to, std::string& reason);

// The private folder made by MakePrivateFolder (empty before).
std::string PrivateFolder();

// Runs a helper program with an argument vector (argv[0] its path; no
// shell), its standard streams on /dev/null, and waits for it. The time
// limit kills it before the program ends itself. Answers its exit code, or
// -1 when it could not be started or was killed.
int RunHelper(const std::vector<std::string>& argv);

// Opens a regular file of at most `limit` bytes (never waiting on a pipe or
// a device); answers the descriptor and sets `size`, or -1 and the reason.
int OpenRegularFile(const std::string& path, size_t limit, size_t& size, std::string& reason);

// Reads up to `size` bytes of `fd` into `buf` and closes it; `got` is what
// came. False, with the reason, on a read error.
bool ReadAndClose(int fd, char* buf, size_t size, size_t& got, std::string& reason);

// A regular file of at most `limit` bytes, whole, into a std::string or a
// QByteArray (left as it was on failure).
template <class Buffer>
bool ReadRegularFile(const std::string& path, size_t limit, Buffer& out, std::string& reason) {
    size_t size = 0, got = 0;
    int fd = OpenRegularFile(path, limit, size, reason);
    if (fd < 0) return false;
    Buffer data(size, '\0');
    if (!ReadAndClose(fd, data.data(), size, got, reason)) return false;
    data.resize(got);
    out.swap(data);
    return true;
}

// The full path of a program found in PATH, or "".
std::string FindInPath(const std::string& name);

// Removes the private folder and any half-written output copy.
void Cleanup();

}  // namespace ntxconv
