// The images of a fax: DCX or TIFF files in (checked and bounded), the one
// TIFF-F of a send out, and the received TIFF-F back to a DCX.
#pragma once

#include <dcx.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orbfax {

// What a file holds, by its first bytes.
enum class ImageKind { Unknown, Dcx, Tiff };
ImageKind SniffImage(const std::string& path);

// Builds the send TIFF: every page of every file in order, 1728 wide
// (narrower pages padded with paper on the right, wider ones cropped), fine
// when a page has at least 150 dpi vertically, else standard, MH coded with
// one strip per page. `stripBytes` gets each page's coded size. False with a
// reason for a file that is missing, unreadable, of another kind, beyond the
// image bounds, or for more than 1023 pages in all.
bool BuildSendTiff(const std::vector<std::string>& files, const std::string& tiffPath,
                   std::vector<uint32_t>* stripBytes, std::string* error);

// Reads the pages of a received TIFF-F (any fax coding) one by one, at most
// 1023, handing each to `sink` (which answers false to stop with an error).
bool ReadFaxTiff(const std::string& tiffPath, const std::function<bool(const ntxdcx::Page&)>& sink,
                 std::string* error);

// Widens or crops a page to the fax width (paper on the right).
ntxdcx::Page ToFaxWidth(const ntxdcx::Page& page);

}  // namespace orbfax
