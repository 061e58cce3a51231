// faxrender's field file and the filling of a cover-page template.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace faxrender {

constexpr int kFieldCount = 17;
constexpr size_t kMaxFieldFileBytes = 1u << 20;
constexpr size_t kMaxRecords = 64;
constexpr size_t kMaxValueBytes = 64u * 1024;

// The field names, by index ("<<sn>>" ... "<<mg>>").
extern const char* const kFieldNames[kFieldCount];

// Index of a field name (case ignored), or -1.
int FieldIndex(std::string_view name);

// Values by field index; a field the file does not hold has none.
using Fields = std::array<std::optional<std::string>, kFieldCount>;

// Reads the records of a field file: name, zero byte, value, zero byte.
// At most 64 records are read; a record whose name is not a field is
// skipped (a value holding a zero byte shifts the records after it, and
// those are skipped the same way); an unended piece at the end is ignored;
// the first record of a field counts. A value longer than 64 KiB is cut
// there and ended with "\u2026". False for a file larger than 1 MiB.
bool ParseFieldFile(std::string_view bytes, Fields& fields, std::string& reason);

// The template with every occurrence of a field name (contiguous, case
// ignored) replaced by its value escaped as RTF text, or by nothing.
std::string FillTemplate(std::string_view rtf, const Fields& fields);

}  // namespace faxrender
