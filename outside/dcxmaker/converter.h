// What the converter programs (dcxmaker, faxrender) share: the time limit,
// the private temporary folder, a quiet standard error, and placing the
// finished image at the output path.
#pragma once

#include <string>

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

// Removes the private folder and any half-written output copy.
void Cleanup();

}  // namespace ntxconv
