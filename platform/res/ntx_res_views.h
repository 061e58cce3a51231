// Typed, read-only views over bundle entries: dialogs, menus, accelerator
// tables, tool bars, DIBs, icon and cursor groups. Texts point into the
// bundle, so a view stays valid as long as its module is loaded (modules are
// never unloaded).
#pragma once

#include "ntx_res_format.h"

#include <cstdint>
#include <vector>

namespace res {

// A resource named by id (text == nullptr) or by text; id 0 and no text: none.
struct ResName {
    uint32_t id = 0;
    const char* text = nullptr;
    bool empty() const { return id == 0 && text == nullptr; }
};

struct DialogControl {
    uint32_t kind = 0;              // fmt::ControlKind
    const char* className = "";     // the class of a kCustom control ("GXWND")
    const char* text = "";
    ResName image;                  // SS_ICON, SS_BITMAP, BS_ICON, BS_BITMAP
    uint16_t id = 0;                // 0xFFFF for -1
    int32_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    uint32_t style = 0, exStyle = 0;
    std::vector<const char*> items; // added to a list or combo box at initialisation
};

struct Dialog {
    uint32_t style = 0, exStyle = 0;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    const char* caption = "";
    bool hasFont = false;
    uint32_t pointSize = 0, weight = 0;
    bool italic = false;
    const char* face = "";
    const char* className = "";
    ResName menu;
    std::vector<DialogControl> controls;  // template order
};

// Menu flags, the platform's values.
inline constexpr uint32_t kMenuGrayed = 0x1;
inline constexpr uint32_t kMenuDisabled = 0x2;
inline constexpr uint32_t kMenuChecked = 0x8;
inline constexpr uint32_t kMenuBreak = 0x40;
inline constexpr uint32_t kMenuDefault = 0x1000;

struct MenuEntry {
    const char* text = "";  // with '&' and "\t" shortcut text
    uint32_t id = 0;
    uint32_t flags = 0;     // kMenu* above
    bool popup = false;
    bool separator = false;
    std::vector<MenuEntry> children;
};
struct Menu {
    std::vector<MenuEntry> items;
};

// Accelerator flags, the platform's values.
inline constexpr uint32_t kAccVirtKey = 0x01;
inline constexpr uint32_t kAccNoInvert = 0x02;
inline constexpr uint32_t kAccShift = 0x04;
inline constexpr uint32_t kAccControl = 0x08;
inline constexpr uint32_t kAccAlt = 0x10;

struct Accelerator {
    uint32_t flags = 0;
    uint32_t key = 0;
    uint32_t id = 0;
};
struct Accelerators {
    std::vector<Accelerator> entries;
};

struct Toolbar {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> ids;  // 0 = separator
};

struct Dib {
    const uint8_t* data = nullptr;  // BITMAPINFOHEADER onwards
    uint32_t size = 0;
    fmt::DibInfo info;
};

struct IconImage {
    uint32_t width = 0, height = 0;
    const uint8_t* png = nullptr;
    uint32_t size = 0;
    int32_t hotX = 0, hotY = 0;  // cursors
};
struct IconGroup {
    std::vector<IconImage> images;
};
using CursorGroup = IconGroup;

struct Bytes {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};
using Wave = Bytes;
using Data = Bytes;

// Decoders over validated entries; false when the entry is of another kind.
bool DecodeDialog(const fmt::Bundle& b, const fmt::Entry& e, Dialog* out);
bool DecodeMenu(const fmt::Bundle& b, const fmt::Entry& e, Menu* out);
bool DecodeAccelerators(const fmt::Bundle& b, const fmt::Entry& e, Accelerators* out);
bool DecodeToolbar(const fmt::Bundle& b, const fmt::Entry& e, Toolbar* out);
bool DecodeDib(const fmt::Bundle& b, const fmt::Entry& e, Dib* out);
bool DecodeIconGroup(const fmt::Bundle& b, const fmt::Entry& e, IconGroup* out);

}  // namespace res
