// Far ends that the switch's modems reach: the paging service speaking TAP
// and the parties that record the digits keyed to them. Pure state machines:
// the server feeds them bytes or digits and carries out what they answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntx::tapi {

// The three check characters of a TAP block: 31 (STX, two CRs and ETX) plus
// every character of the pager id and the message, the low 12 bits as
// '0' + nibble, the most significant first.
std::string TapChecksum(const std::string& pagerId, const std::string& message);

// Faults a TAP service can be told to make (control "party N script ...").
struct TapScript {
    uint32_t nakLogon = 0;   // answer the first n logons with NAK
    uint32_t nakBlock = 0;   // answer the first n well-formed blocks with NAK
    bool rsBlock = false;    // answer blocks with RS (the service gives the page up)
    bool eotLogon = false;   // refuse the logon with ESC EOT and hang up
    bool noPrompt = false;   // never send "ID="; the rest of the dialogue works
    bool silent = false;     // never send anything at all
};

struct TapPage {
    std::string pagerId, message;
    bool checksumOk = false;
    std::string answer;  // "ack", "nak" or "rs": what the service said to the block
};

// The service side of one TAP connection.
class TapSession {
public:
    explicit TapSession(const TapScript& script) : script_(script) {}
    // Bytes from the caller. Answers go to `out`; finished blocks to `pages`.
    void Feed(const uint8_t* data, size_t size, std::string* out, std::vector<TapPage>* pages);
    // The service has said goodbye and hangs up once its words are sent.
    bool Done() const { return done_; }

private:
    enum class State { Prompt, Logon, Blocks };
    void Line(const std::string& line, std::string* out, std::vector<TapPage>* pages);
    TapScript script_;
    State state_ = State::Prompt;
    std::string in_;
    bool done_ = false;
};

// The digits a voice party hears in one call: a string ended by '#' or the
// hang-up; digits after a '#' begin the next one.
class DigitRecorder {
public:
    void Key(char digit, std::vector<std::string>* strings);
    void HangUp(std::vector<std::string>* strings);

private:
    std::string current_;
    bool any_ = false;
};

}  // namespace ntx::tapi
