/*
 * Turns zero-separated names and values into an array of optional strings, then puts those into a
 * template. Both steps look names up through FieldIndex, whose result is the slot in the array.
 * Values are kept unescaped until they are inserted.
 */
#include "fields.h"

#include <strings.h>

#include "rtf.h"

namespace faxrender {

// The position is the field's index, which callers may also use directly, so the order must stay.
const char* const kFieldNames[kFieldCount] = {
    "<<sn>>", "<<sf>>", "<<sp>>", "<<sc>>", "<<si>>", "<<st>>", "<<rn>>", "<<rf>>", "<<cd>>",
    "<<ct>>", "<<pc>>", "<<pt>>", "<<fr>>", "<<pr>>", "<<sj>>", "<<sa>>", "<<mg>>",
};

int FieldIndex(std::string_view name) {
    // The exact length also keeps the comparison inside the view, which need not end in a zero.
    if (name.size() != 6) return -1;
    for (int i = 0; i < kFieldCount; ++i)
        if (strncasecmp(name.data(), kFieldNames[i], 6) == 0) return i;
    return -1;
}

namespace {

// Cuts a value at 64 KiB, not inside a UTF-8 sequence, and marks the cut.
std::string CutValue(std::string_view v) {
    if (v.size() <= kMaxValueBytes) return std::string(v);
    // Leaves 3 bytes for the ellipsis, then steps back while the first dropped byte continues a
    // character.
    size_t cut = kMaxValueBytes - 3;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80; ++back) --cut;
    return std::string(v.substr(0, cut)) + "\xE2\x80\xA6";
}

}  // namespace

bool ParseFieldFile(std::string_view bytes, Fields& fields, std::string& reason) {
    fields = Fields();
    if (bytes.size() > kMaxFieldFileBytes) {
        reason = "the field file is larger than 1 MiB";
        return false;
    }
    size_t pos = 0;
    for (size_t records = 0; records < kMaxRecords; ++records) {
        size_t nameEnd = bytes.find('\0', pos);
        if (nameEnd == std::string_view::npos) break;
        size_t valueEnd = bytes.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos) break;
        std::string_view name = bytes.substr(pos, nameEnd - pos);
        std::string_view value = bytes.substr(nameEnd + 1, valueEnd - nameEnd - 1);
        pos = valueEnd + 1;
        int index = FieldIndex(name);
        // An empty value still fills its slot, so a later record cannot replace it.
        if (index < 0 || fields[static_cast<size_t>(index)]) continue;
        fields[static_cast<size_t>(index)] = CutValue(value);
    }
    return true;
}

std::string FillTemplate(std::string_view rtf, const Fields& fields) {
    std::string out;
    out.reserve(rtf.size());
    for (size_t i = 0; i < rtf.size();) {
        if (rtf[i] == '<' && i + 6 <= rtf.size()) {
            int index = FieldIndex(rtf.substr(i, 6));
            if (index >= 0) {
                if (const auto& v = fields[static_cast<size_t>(index)]) out += ntxrtf::EscapeText(*v);
                // Skips the name even without a value. Inserted text is not scanned again, so a
                // field name inside a value stays as it is.
                i += 6;
                continue;
            }
        }
        out += rtf[i++];
    }
    return out;
}

}  // namespace faxrender
