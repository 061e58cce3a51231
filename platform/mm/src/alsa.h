// The ALSA sound card behind id 0 when one opens.
#pragma once

#include "codec.h"
#include "ntx_mm_ext.h"

#include <memory>
#include <string>

namespace ntx::mm {

// TRUE when the "default" playback device opens; its card name in *name.
bool AlsaCardPresent(std::string* name);

// A stream on the "default" device in the opened format (codec formats are
// decoded to 16-bit PCM). NULL with the error in *err.
std::unique_ptr<WaveStream> OpenAlsaStream(bool output, const Format& f, MMRESULT* err);

}  // namespace ntx::mm
