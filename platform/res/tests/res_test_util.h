// Helpers of the resource tests: a scratch folder with files, compiling
// scripts in it, and a writer of small PNG images.
#pragma once

#include "ntxrc.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace restest {

class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::filesystem::path& dir() const { return dir_; }
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // Compiles one script "a.ntxr" holding `text` (and any manifests).
    res::rc::Result Compile(const std::string& text, const std::vector<std::string>& manifests = {},
                            bool werror = false) const;

private:
    std::filesystem::path dir_;
};

// A bottom-up BMP file: 8 bits with `colors` palette entries or 24 bits.
std::vector<uint8_t> MakeBmp(int width, int height, int bpp, int colors);
// A PNG: paletted with `colors` entries and pixel (x, y) = (x + y) % colors,
// or RGB when colors is 0.
std::vector<uint8_t> MakePng(int width, int height, int colors);
// A RIFF/WAVE file of `samples` 8 kHz 16-bit mono samples.
std::vector<uint8_t> MakeWave(int samples);

}  // namespace restest
