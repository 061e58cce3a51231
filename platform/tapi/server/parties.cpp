/*
 * Plays the answering side of a TAP paging call and splits keyed digits into strings.
 * TapSession::Feed gathers bytes, passes lines to Line until a logon is accepted, then parses
 * blocks until EOT. Script faults change the answers, and `silent` drops them only at the end, so
 * the state still advances. DigitRecorder stands apart and works key by key.
 */
#include "parties.h"

namespace ntx::tapi {

namespace {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15, ESC = 0x1B, RS = 0x1E, CR = 0x0D;
constexpr size_t kMaxInput = 4096;  // more than a block may hold, without one ending

// Nibbles of 10 to 15 run on past '9' in ASCII, so 0x1AF gives "1:?".
std::string CheckChars(uint32_t sum) {
    std::string s(3, '0');
    for (int i = 0; i < 3; ++i) s[size_t(i)] = char('0' + ((sum >> (8 - 4 * i)) & 0xF));
    return s;
}

}  // namespace

// For id "1" and message "A" the sum is 31 + 49 + 65 = 145, or 0x91, which gives "091". Feed gets
// the same value by adding up the block with its CRs.
std::string TapChecksum(const std::string& pagerId, const std::string& message) {
    uint32_t sum = 31;
    for (unsigned char ch : pagerId) sum += ch;
    for (unsigned char ch : message) sum += ch;
    return CheckChars(sum);
}

void TapSession::Line(const std::string& line, std::string* out, std::vector<TapPage>*) {
    // Only the start of the line is compared, so what follows PG1 is ignored. A refusal by
    // eotLogon comes before nakLogon; with nakLogon 2 the third logon is accepted.
    if (line.rfind(std::string(1, ESC) + "PG1", 0) == 0) {
        if (script_.eotLogon) {
            *out += std::string{ESC, EOT, CR};
            done_ = true;
            return;
        }
        if (script_.nakLogon) {
            --script_.nakLogon;
            *out += std::string{NAK, CR};
            state_ = State::Logon;
            return;
        }
        *out += std::string{ACK, CR, ESC, '[', 'p', CR};
        state_ = State::Blocks;
        return;
    }
    // Anything else before the logon (the caller's CRs) asks for the prompt.
    if (!script_.noPrompt) *out += "ID=";
}

void TapSession::Feed(const uint8_t* data, size_t size, std::string* out, std::vector<TapPage>* pages) {
    if (done_) return;
    std::string answer;
    in_.append(reinterpret_cast<const char*>(data), size);
    for (;;) {
        if (state_ != State::Blocks) {
            size_t cr = in_.find(CR);
            if (cr == std::string::npos) break;
            std::string line = in_.substr(0, cr);
            in_.erase(0, cr + 1);
            std::string clean;
            for (char ch : line)
                if (ch != '\n') clean += ch;
            Line(clean, &answer, pages);
            if (done_) break;
            continue;
        }
        // Blocks: STX id CR message CR ETX c c c CR, or EOT CR. Noise between them is skipped.
        size_t start = in_.find_first_of(std::string{STX, EOT});
        if (start == std::string::npos) {
            in_.clear();
            break;
        }
        in_.erase(0, start);
        if (in_[0] == EOT) {
            // Waits for the byte after EOT, which is removed with it whatever it is.
            if (in_.size() < 2) break;
            in_.erase(0, 2);
            answer += std::string{ESC, EOT, CR};
            done_ = true;
            break;
        }
        size_t etx = in_.find(ETX);
        // A block is complete with three check characters and one more byte after ETX. Until then
        // it stays in in_ for the next Feed, so blocks may arrive in pieces.
        if (etx == std::string::npos || in_.size() < etx + 5) break;
        std::string body = in_.substr(1, etx - 1);
        std::string check = in_.substr(etx + 1, 3);
        bool ended = in_[etx + 4] == CR;
        in_.erase(0, etx + 5);
        uint32_t sum = 0;
        for (unsigned char ch : body) sum += ch;
        sum += STX + ETX;
        std::string want = CheckChars(sum);
        TapPage page;
        size_t cr1 = body.find(CR);
        size_t cr2 = cr1 == std::string::npos ? std::string::npos : body.find(CR, cr1 + 1);
        // The body must hold exactly two CRs, the second at its very end. Otherwise the whole body
        // is kept as the message, with no pager id.
        bool formed = ended && cr2 != std::string::npos && cr2 + 1 == body.size();
        if (formed) {
            page.pagerId = body.substr(0, cr1);
            page.message = body.substr(cr1 + 1, cr2 - cr1 - 1);
        } else {
            page.message = body;
        }
        page.checksumOk = formed && check == want;
        page.answer = "ack";
        // A bad block gets NAK without using up nakBlock, and rsBlock comes before nakBlock.
        if (!page.checksumOk) page.answer = "nak";
        else if (script_.rsBlock) page.answer = "rs";
        else if (script_.nakBlock) {
            --script_.nakBlock;
            page.answer = "nak";
        }
        answer += std::string{page.answer == "ack" ? ACK : page.answer == "rs" ? RS : NAK, CR};
        pages->push_back(page);
    }
    // What remains here is an unfinished line or block, so clearing it bounds the memory a caller
    // can fill.
    if (in_.size() > kMaxInput) {
        in_.clear();
        if (state_ == State::Blocks) answer += std::string{NAK, CR};
    }
    if (!script_.silent) *out += answer;
}

// The '#' stays in its string: keys 1 2 # 3 and then a hang-up give "12#" and "3".
void DigitRecorder::Key(char digit, std::vector<std::string>* strings) {
    current_ += digit;
    any_ = true;
    if (digit == '#') {
        strings->push_back(current_);
        current_.clear();
        any_ = false;
    }
}

void DigitRecorder::HangUp(std::vector<std::string>* strings) {
    // Nothing is added right after a '#', so a hang-up there leaves no empty string.
    if (any_) strings->push_back(current_);
    current_.clear();
    any_ = false;
}

}  // namespace ntx::tapi
