// ACM: the format table and non-real-time conversion streams.
#include "msacm.h"

#include "codec.h"
#include "handles.h"

#include <algorithm>
#include <cstring>

namespace ntx::mm {
namespace {

// What a stream handle stands for: two parsed formats and no codec state, so successive
// conversions on one handle do not influence each other.
struct Stream {
    Format src;
    Format dst;
};

// The function-local static is built on first use, which makes it independent of the
// initialization order of other globals.
HandleTable<Stream>& Streams() {
    static HandleTable<Stream> t(0x7000);
    return t;
}

// formatSize is the size in bytes of the tag's format block, and acmFormatSuggest demands that
// much room from its caller.
struct TagInfo {
    WORD tag;
    DWORD formatSize;
    DWORD standardFormats;
    const char* name;
};

// The order is visible to callers, since a position here is the dwFormatTagIndex they query by.
// The largest-size query also refers to entry 3 by number, so it must stay an entry with the
// largest formatSize.
const TagInfo kTags[] = {
    {WAVE_FORMAT_PCM, 16, 8 * 4 * 2, "PCM"},
    {WAVE_FORMAT_ALAW, 18, 12, "CCITT A-Law"},
    {WAVE_FORMAT_MULAW, 18, 12, "CCITT u-Law"},
    {WAVE_FORMAT_IMA_ADPCM, 20, 8, "IMA ADPCM"},
    {WAVE_FORMAT_GSM610, 20, 1, "GSM 6.10"},
};

// Takes a DWORD so that a caller's 32-bit tag is compared whole: 0x10001 does not match PCM, as it
// would after truncation to a WORD.
const TagInfo* FindTag(DWORD tag) {
    for (const auto& t : kTags)
        if (t.tag == tag) return &t;
    return nullptr;
}

// Upper bound of the output of n input bytes, in 64 bits.
uint64_t OutputBound(const Format& in, const Format& out, uint64_t n) {
    // Counts a trailing partial block as a full one, which keeps the result an upper bound. When
    // the rates differ, the frame count is scaled, rounded up and given the same 64-frame margin
    // that Resample allocates: 100 frames from 8000 to 44100 Hz give 552 + 64 = 616.
    uint64_t frames = FramesIn(in, n, true);
    if (in.rate != out.rate) frames = (frames * out.rate + in.rate - 1) / in.rate + 64;
    return BytesFor(out, frames);
}

}  // namespace
}  // namespace ntx::mm

using namespace ntx::mm;

// Picks a table entry by tag, by index or by largest block, then fills the same fields whichever
// way it was found. No driver handles are supported, so had must be null.
MMRESULT acmFormatTagDetails(HACMDRIVER had, LPACMFORMATTAGDETAILS d, DWORD fdwDetails) {
    if (!d || d->cbStruct < sizeof(ACMFORMATTAGDETAILS)) return MMSYSERR_INVALPARAM;
    if (had) return MMSYSERR_INVALHANDLE;
    const TagInfo* t = nullptr;
    switch (fdwDetails & ACM_FORMATTAGDETAILSF_QUERYMASK) {
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
        t = FindTag(d->dwFormatTag);
        break;
    case ACM_FORMATTAGDETAILSF_INDEX:
        if (d->dwFormatTagIndex < sizeof kTags / sizeof kTags[0]) t = &kTags[d->dwFormatTagIndex];
        break;
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE:
        // With no tag given, the answer is the IMA ADPCM entry, whose 20 bytes no other entry
        // exceeds.
        t = d->dwFormatTag == WAVE_FORMAT_UNKNOWN ? &kTags[3] : FindTag(d->dwFormatTag);
        break;
    default:
        return MMSYSERR_INVALFLAG;
    }
    if (!t) return ACMERR_NOTPOSSIBLE;
    d->dwFormatTagIndex = (DWORD)(t - kTags);
    d->dwFormatTag = t->tag;
    d->cbFormatSize = t->formatSize;
    d->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC | ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
    d->cStandardFormats = t->standardFormats;
    // Clearing first and copying at most size - 1 characters guarantees a terminated name.
    std::memset(d->szFormatTag, 0, sizeof d->szFormatTag);
    std::strncpy(d->szFormatTag, t->name, sizeof d->szFormatTag - 1);
    return MMSYSERR_NOERROR;
}

// Builds a destination format from the fields the caller fixed through flags and from defaults
// taken from the source. dst is both input and output, and it is overwritten only after the result
// has passed every check.
MMRESULT acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX src, LPWAVEFORMATEX dst, DWORD cbDst, DWORD flags) {
    if (had) return MMSYSERR_INVALHANDLE;
    if (!src || !dst) return MMSYSERR_INVALPARAM;
    if (CheckWellFormed(src) != MMSYSERR_NOERROR) return MMSYSERR_INVALPARAM;
    if (flags & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
    Format in;
    if (!ParseFormat(src, &in)) return ACMERR_NOTPOSSIBLE;
    // Without a requested tag the suggestion is PCM, whether the source is PCM or compressed.
    WORD tag = (flags & ACM_FORMATSUGGESTF_WFORMATTAG) ? dst->wFormatTag
                                                       : (in.tag == WAVE_FORMAT_PCM ? in.tag : WAVE_FORMAT_PCM);
    const TagInfo* t = FindTag(tag);
    if (!t) return ACMERR_NOTPOSSIBLE;
    if (cbDst < t->formatSize) return MMSYSERR_INVALPARAM;
    WORD ch = (flags & ACM_FORMATSUGGESTF_NCHANNELS) ? dst->nChannels : in.channels;
    DWORD rate = (flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? dst->nSamplesPerSec : in.rate;
    // PCM to PCM keeps the source's depth and a compressed source decodes to 16 bits. The 0 for
    // other tags is a placeholder, because StandardFormat does not read bits for them.
    WORD bits = (flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? dst->wBitsPerSample
                : tag == WAVE_FORMAT_PCM ? (in.tag == WAVE_FORMAT_PCM ? in.bits : (WORD)16)
                                         : (WORD)0;
    // GSM exists here as 8000 Hz mono alone. A caller who demanded something else is refused,
    // while values merely inherited from the source are replaced.
    if (tag == WAVE_FORMAT_GSM610) {
        if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && ch != 1) return ACMERR_NOTPOSSIBLE;
        if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && rate != 8000) return ACMERR_NOTPOSSIBLE;
        ch = 1;
        rate = 8000;
    }
    // An inherited rate is moved into the range ParseFormat accepts for IMA, so a 96000 Hz source
    // gets 48000. A rate the caller demanded is left alone and fails the check below if it is out
    // of range.
    if (tag == WAVE_FORMAT_IMA_ADPCM && !(flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC))
        rate = std::clamp<DWORD>(rate, 8000, 48000);
    Format out = StandardFormat(tag, ch, rate, bits);
    // The depth of a codec is fixed, so demanding 16 bits of IMA ADPCM, which has 4, cannot be
    // met.
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && tag != WAVE_FORMAT_PCM && bits != out.bits)
        return ACMERR_NOTPOSSIBLE;
    uint8_t block[18 + kMaxFormatExtra];
    DWORD n = WriteFormat(out, reinterpret_cast<WAVEFORMATEX*>(block), sizeof block);
    Format check;
    // Parsing the written block applies the same rules as opening a stream. This turns away
    // demands such as 12-bit PCM or three channels.
    if (n == 0 || !ParseFormat(reinterpret_cast<WAVEFORMATEX*>(block), &check)) return ACMERR_NOTPOSSIBLE;
    std::memcpy(dst, block, n);
    return MMSYSERR_NOERROR;
}

// Conversion is synchronous and unfiltered, so asynchronous streams and filters are refused. A
// malformed block gives INVALPARAM, a well-formed one that is not supported gives NOTPOSSIBLE.
MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX src, LPWAVEFORMATEX dst,
                       LPWAVEFILTER filter, DWORD_PTR, DWORD_PTR, DWORD fdwOpen) {
    if (phas) *phas = nullptr;
    if (had) return MMSYSERR_INVALHANDLE;
    if (filter || (fdwOpen & ACM_STREAMOPENF_ASYNC)) return MMSYSERR_NOTSUPPORTED;
    if (CheckWellFormed(src) != MMSYSERR_NOERROR || CheckWellFormed(dst) != MMSYSERR_NOERROR)
        return MMSYSERR_INVALPARAM;
    auto s = std::make_shared<Stream>();
    if (!ParseFormat(src, &s->src) || !ParseFormat(dst, &s->dst)) return ACMERR_NOTPOSSIBLE;
    // A query ends here with the verdict alone; it creates no handle and may pass a null phas.
    if (fdwOpen & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
    if (!phas) return MMSYSERR_INVALPARAM;
    *phas = ToHandle<HACMSTREAM>(Streams().insert(std::move(s)));
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD) {
    return Streams().remove(has) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// Streams carry nothing from one conversion to the next, so checking the handle is the whole job.
MMRESULT acmStreamReset(HACMSTREAM has, DWORD) {
    return Streams().find(has) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD out, DWORD fdwSize) {
    auto s = Streams().find(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!out) return MMSYSERR_INVALPARAM;
    uint64_t n;
    switch (fdwSize & ACM_STREAMSIZEF_QUERYMASK) {
    case ACM_STREAMSIZEF_SOURCE: n = OutputBound(s->src, s->dst, cbInput); break;
    case ACM_STREAMSIZEF_DESTINATION: n = OutputBound(s->dst, s->src, cbInput); break;
    default: return MMSYSERR_INVALFLAG;
    }
    // Sizes that do not fit a signed 32-bit value are refused, and *out then stays unwritten.
    if (n > 0x7FFFFFFFu) return ACMERR_NOTPOSSIBLE;
    *out = (DWORD)n;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD) {
    if (!Streams().find(has)) return MMSYSERR_INVALHANDLE;
    if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER) || !h->pbSrc || !h->pbDst) return MMSYSERR_INVALPARAM;
    // The lengths at prepare time are restored by unprepare.
    h->dwReservedDriver[0] = h->cbSrcLength;
    h->dwReservedDriver[1] = h->cbDstLength;
    // Plain assignment also clears a DONE flag left from an earlier use of the header.
    h->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD) {
    if (!Streams().find(has)) return MMSYSERR_INVALHANDLE;
    if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    h->cbSrcLength = h->dwReservedDriver[0];
    h->cbDstLength = h->dwReservedDriver[1];
    // Takes away the prepared bit alone, so a DONE flag set by the conversion survives.
    h->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

// Converts the whole source buffer into a temporary vector and then copies out what fits, so a
// failed conversion leaves the caller's buffer untouched. It reads the header's current lengths,
// not those saved by prepare.
MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER h, DWORD fdwConvert) {
    auto s = Streams().find(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    std::vector<uint8_t> out;
    size_t used = 0;
    MMRESULT r = ConvertAll(s->src, s->dst, h->pbSrc, h->cbSrcLength, out, &used);
    if (r != MMSYSERR_NOERROR) return r;
    // Never past the caller's buffer: whole output blocks that fit.
    size_t n = std::min<size_t>(out.size(), h->cbDstLength);
    // With GSM output of 195 bytes and room for 150, 150 % 65 = 20 bytes are cut and two whole
    // blocks of 130 bytes remain.
    n -= n % s->dst.blockAlign;
    if (n) std::memcpy(h->pbDst, out.data(), n);
    h->cbSrcLengthUsed = (DWORD)used;
    h->cbDstLengthUsed = (DWORD)n;
    h->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}
