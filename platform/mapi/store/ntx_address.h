// The address texts of the messaging layer: the one-off form
// "display [type:address]" and the NORVEL address "number[@service]@medium".
// Both parsers bound every part, so texts from messages, the clipboard or a
// peer can be handed to them as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ntx::mapi {

// Bounds of a one-off address.
constexpr size_t kOneOffMaxDisplay = 256;
constexpr size_t kOneOffMaxType = 32;
constexpr size_t kOneOffMaxAddress = 256;

// TRUE-like: true when `text` is in one-off form. The text ends with "]"; the
// last "[" before it opens "type:address"; the type is 1-32 letters, digits,
// "_", "-" or "."; the address 1-256 bytes without "[" or "]"; the display
// (the text before the "[", trimmed of blanks) at most 256 bytes and may be
// empty. Anything else is a plain name (false; the outputs are untouched).
bool NtxParseOneOff(std::string_view text, std::string* display, std::string* type,
                    std::string* address);

// Checks the three parts of a one-off against the same bounds.
bool NtxIsValidOneOff(std::string_view display, std::string_view type, std::string_view address);

// Media of a NORVEL address, as the entry's medium property stores them.
enum NtxNorvelMedium : uint32_t {
    kNorvelFax = 0,
    kNorvelVoice = 1,
    kNorvelPager = 3,
};

constexpr size_t kNorvelMaxNumber = 128;
constexpr size_t kNorvelMaxService = 64;

// True when `address` is "number@FAX", "number@VOICE" or
// "number[@service]@PAGER" (medium without regard to case, split at the last
// "@"; for PAGER a further last "@" splits off the service, and an empty
// service means none). Numbers carry only dialling characters (digits, blank,
// * # , + ( ) - / . w W p P t T !) and are not empty; a service holds no "@",
// "[", "]", ";" or control character.
bool NtxParseNorvelAddress(std::string_view address, uint32_t* medium, std::string* number,
                           std::string* service);

// The address of a medium and its numbers: "n@FAX", "n@VOICE", "n@PAGER",
// "n@svc@PAGER". Empty when the parts are not valid NORVEL parts.
std::string NtxMakeNorvelAddress(uint32_t medium, std::string_view number, std::string_view service);

bool NtxIsDiallingNumber(std::string_view number);

}  // namespace ntx::mapi
