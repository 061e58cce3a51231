// What the converter programs (dcxmaker, faxrender) share: the time limit,
// the private temporary folder, a quiet standard error, and placing the
// finished image at the output path.
#pragma once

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

// The full path of a program found in PATH, or "".
std::string FindInPath(const std::string& name);

// Removes the private folder and any half-written output copy.
void Cleanup();

}  // namespace ntxconv
