// The mixer: each mixer is one destination (the loudspeaker) with ordered
// source lines, each of which may have a mute control. The backend is the
// simulated mixer described by NTX_MIXER (sim, sim:<description>, none).
#include "mmsystem.h"

#include "ntx_mm_test.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ntx::mm {
namespace {

// Answers the mixer API from an in-memory list of mixers, built once from the environment or set
// by the test hooks. The entry points that read or change a mixer take the one mutex, and helpers
// such as MixerOf and load rely on it being held already. A query resolves the object to a mixer,
// checks the caller's structure, then fills it from the description. Line and control ids are
// computed from a source's position, so they hold only while the list stays the same. Muting
// changes the stored flag and nothing else.
constexpr DWORD kDestinationLine = 0xFFFF0000u;
// A mute control's id is this base plus the index of its source, so source 3 has control 0x1003.
// SourceOfControl reverses the sum.
constexpr DWORD kFirstControl = 0x1000u;
constexpr const char* kDefaultSim = "NTX Mixer;Wave+mute;CD+mute;Line In;Microphone+mute";

// "Name;Source[+mute];..." with mixers separated by "|".
std::vector<test::SimMixerDesc> ParseSim(const std::string& text) {
    std::vector<test::SimMixerDesc> out;
    size_t start = 0;
    // The test is <= so that text ending in a separator still yields a last, empty piece, which
    // the name check then drops.
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string one = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        test::SimMixerDesc m;
        size_t s = 0;
        bool first = true;
        while (s <= one.size()) {
            size_t semi = one.find(';', s);
            std::string part = one.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
            if (first) {
                m.name = part;
                first = false;
            } else if (!part.empty()) {
                test::SimSource src;
                size_t plus = part.rfind("+mute");
                // The suffix counts only at the very end. In "Wave+mute" it is found at 4, and 4 +
                // 5 equals the length 9, so the name becomes "Wave"; "A+mute B" stays whole and
                // has no mute.
                src.hasMute = plus != std::string::npos && plus + 5 == part.size();
                src.name = src.hasMute ? part.substr(0, plus) : part;
                m.sources.push_back(src);
            }
            // Must leave here on the last field: npos + 1 wraps to 0 and would start the piece
            // over for ever.
            if (semi == std::string::npos) break;
            s = semi + 1;
        }
        // A piece without a name is dropped along with its sources, so later mixers move down one
        // id.
        if (!m.name.empty()) out.push_back(m);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

struct Mixers {
    std::mutex mu;
    bool loaded = false;
    std::vector<test::SimMixerDesc> list;

    // Fills the list on first use; the caller must hold mu. An unset variable or an unrecognised
    // value gives the default set, while "sim:" followed by a description replaces it.
    void load() {
        if (loaded) return;
        // Set before the early return below, so that "none" also counts as loaded and the variable
        // is not read again.
        loaded = true;
        const char* env = std::getenv("NTX_MIXER");
        std::string v = env ? env : "auto";
        if (v == "none" || v == "alsa") return;  // no sound-card mixer backend here
        if (v.rfind("sim:", 0) == 0)
            list = ParseSim(v.substr(4));
        else
            list = ParseSim(kDefaultSim);
    }
};

Mixers& State() {
    // Allocated once and never deleted, so the mutex and list remain usable by calls made while
    // static objects are being destroyed at exit.
    static Mixers* m = new Mixers;
    return *m;
}

// Zeroes the whole field and copies at most cap - 1 characters, so a long name is cut and the
// result still ends in a zero. cap must be at least 1.
void Copy(char* dst, size_t cap, const std::string& s) {
    std::memset(dst, 0, cap);
    std::strncpy(dst, s.c_str(), cap - 1);
}

// Guesses the component type from words in the name, ignoring case. The first match wins, so the
// order matters: "CD Line" is a compact disc and not a line input. A name with none of the words
// is reported as analog.
DWORD ComponentOf(const std::string& name) {
    auto has = [&](const char* w) { return strcasestr(name.c_str(), w) != nullptr; };
    if (has("wave")) return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    if (has("cd")) return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    if (has("micro")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    if (has("line")) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    if (has("synth") || has("midi")) return MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
    return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
}

// The mixer an object names (lock held); nullptr when there is none.
test::SimMixerDesc* MixerOf(HMIXEROBJ obj, DWORD flags, MMRESULT* err) {
    // The top four bits of the flags say what kind of object is passed. Only a mixer id is
    // accepted here, so the handle value itself is used as an index and NULL names mixer 0.
    if ((flags & 0xF0000000u) != MIXER_OBJECTF_MIXER) {
        *err = MMSYSERR_INVALFLAG;
        return nullptr;
    }
    uintptr_t id = (uintptr_t)obj;
    auto& s = State();
    s.load();
    if (id >= s.list.size()) {
        *err = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    // Points into the shared list, so it may be used only until the lock is released; configure
    // and reload replace the elements.
    return &s.list[id];
}

void FillDestination(const test::SimMixerDesc& m, MIXERLINE* l) {
    l->dwDestination = 0;
    l->dwSource = 0;
    l->dwLineID = kDestinationLine;
    l->fdwLine = MIXERLINE_LINEF_ACTIVE;
    l->dwUser = 0;
    l->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    l->cChannels = 2;
    // Tells the caller how many source indexes are valid: 0 up to this count minus one.
    l->cConnections = (DWORD)m.sources.size();
    l->cControls = 0;
    Copy(l->szShortName, sizeof l->szShortName, "Speakers");
    Copy(l->szName, sizeof l->szName, "Speakers");
    l->Target.dwType = MIXERLINE_TARGETTYPE_WAVEOUT;
    l->Target.dwDeviceID = 0;
    l->Target.vDriverVersion = 0x0100;
    Copy(l->Target.szPname, sizeof l->Target.szPname, "NTX Sound");
}

void FillSource(const test::SimMixerDesc& m, DWORD i, MIXERLINE* l) {
    const auto& s = m.sources[i];
    l->dwDestination = 0;
    l->dwSource = i;
    // A source's line id is its index, which lets the line id and source queries share this
    // function.
    l->dwLineID = i;
    l->fdwLine = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
    l->dwUser = 0;
    l->dwComponentType = ComponentOf(s.name);
    l->cChannels = 2;
    l->cConnections = 0;
    // mixerGetLineControls demands exactly this count when all controls of a line are requested.
    l->cControls = s.hasMute ? 1 : 0;
    Copy(l->szShortName, sizeof l->szShortName, s.name);
    Copy(l->szName, sizeof l->szName, s.name);
    l->Target.dwType = MIXERLINE_TARGETTYPE_UNDEFINED;
    l->Target.dwDeviceID = 0;
    Copy(l->Target.szPname, sizeof l->Target.szPname, "");
}

void FillMute(const test::SimMixerDesc& m, DWORD i, MIXERCONTROL* c) {
    std::memset(c, 0, sizeof *c);
    c->cbStruct = sizeof(MIXERCONTROL);
    c->dwControlID = kFirstControl + i;
    c->dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    // One value covers both channels, which is why Details insists on cChannels being 1.
    c->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
    Copy(c->szShortName, sizeof c->szShortName, "Mute");
    Copy(c->szName, sizeof c->szName, m.sources[i].name + " Mute");
    c->Bounds.dwMinimum = 0;
    c->Bounds.dwMaximum = 1;
}

// The source whose mute control this is, or -1.
long SourceOfControl(const test::SimMixerDesc& m, DWORD id) {
    if (id < kFirstControl || id - kFirstControl >= m.sources.size()) return -1;
    DWORD i = id - kFirstControl;
    return m.sources[i].hasMute ? (long)i : -1;
}

// Shared body of the get and set calls, so both apply the same checks in the same order: object,
// flags, structure, control, and for set the value.
MMRESULT Details(HMIXEROBJ obj, LPMIXERCONTROLDETAILS d, DWORD flags, bool set) {
    std::lock_guard<std::mutex> lock(State().mu);
    MMRESULT err = 0;
    test::SimMixerDesc* m = MixerOf(obj, flags, &err);
    if (!m) return err;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
    if (!d || d->cbStruct < sizeof(MIXERCONTROLDETAILS) || d->cChannels != 1 ||
        d->cbDetails != sizeof(MIXERCONTROLDETAILS_BOOLEAN) || !d->paDetails)
        return MMSYSERR_INVALPARAM;
    long src = SourceOfControl(*m, d->dwControlID);
    if (src < 0) return MIXERR_INVALCONTROL;
    auto* v = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
    if (set) {
        // Only 0 and 1 are taken, matching the bounds FillMute reports. Any other value leaves the
        // mute state as it was.
        if (v->fValue != 0 && v->fValue != 1) return MIXERR_INVALVALUE;
        m->sources[src].muted = v->fValue != 0;
    } else {
        v->fValue = m->sources[src].muted ? 1 : 0;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace

namespace test {
void SimMixer::configure(const std::vector<SimMixerDesc>& mixers) {
    std::lock_guard<std::mutex> lock(State().mu);
    // Marks the list as loaded so that the next query does not overwrite it with the environment's
    // mixers.
    State().loaded = true;
    State().list = mixers;
}
void SimMixer::reload() {
    std::lock_guard<std::mutex> lock(State().mu);
    State().loaded = false;
    // Needed because load leaves the list untouched for "none", and the old mixers would otherwise
    // survive.
    State().list.clear();
    State().load();
}
// Returns a copy taken under the lock, so the caller can inspect it without holding anything.
std::vector<SimMixerDesc> SimMixer::state() {
    std::lock_guard<std::mutex> lock(State().mu);
    State().load();
    return State().list;
}
}  // namespace test

}  // namespace ntx::mm

using namespace ntx::mm;

UINT mixerGetNumDevs() {
    std::lock_guard<std::mutex> lock(State().mu);
    State().load();
    return (UINT)State().list.size();
}

MMRESULT mixerGetDevCaps(UINT_PTR id, LPMIXERCAPS caps, UINT cb) {
    std::lock_guard<std::mutex> lock(State().mu);
    State().load();
    if (id >= State().list.size()) return MMSYSERR_BADDEVICEID;
    // A larger cb is accepted, but only sizeof(MIXERCAPS) bytes are written.
    if (!caps || cb < sizeof(MIXERCAPS)) return MMSYSERR_INVALPARAM;
    std::memset(caps, 0, sizeof *caps);
    caps->vDriverVersion = 0x0100;
    Copy(caps->szPname, sizeof caps->szPname, State().list[id].name);
    caps->cDestinations = 1;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfo(HMIXEROBJ obj, LPMIXERLINE l, DWORD flags) {
    std::lock_guard<std::mutex> lock(State().mu);
    MMRESULT err = 0;
    test::SimMixerDesc* m = MixerOf(obj, flags, &err);
    if (!m) return err;
    if (!l || l->cbStruct < sizeof(MIXERLINE)) return MMSYSERR_INVALPARAM;
    // The query kind decides which fields of the caller's structure are read as input; on success
    // the same structure is overwritten with the answer.
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        if (l->dwDestination != 0) return MIXERR_INVALLINE;
        FillDestination(*m, l);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
        if (l->dwComponentType != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) return MIXERR_INVALLINE;
        FillDestination(*m, l);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_LINEID:
        // Tested before the range check, which this large id would fail.
        if (l->dwLineID == kDestinationLine) {
            FillDestination(*m, l);
            return MMSYSERR_NOERROR;
        }
        if (l->dwLineID >= m->sources.size()) return MIXERR_INVALLINE;
        FillSource(*m, l->dwLineID, l);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_SOURCE:
        if (l->dwDestination != 0 || l->dwSource >= m->sources.size()) return MIXERR_INVALLINE;
        FillSource(*m, l->dwSource, l);
        return MMSYSERR_NOERROR;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT mixerGetLineControls(HMIXEROBJ obj, LPMIXERLINECONTROLS lc, DWORD flags) {
    std::lock_guard<std::mutex> lock(State().mu);
    MMRESULT err = 0;
    test::SimMixerDesc* m = MixerOf(obj, flags, &err);
    if (!m) return err;
    if (!lc || lc->cbStruct < sizeof(MIXERLINECONTROLS) || lc->cbmxctrl < sizeof(MIXERCONTROL) || !lc->pamxctrl)
        return MMSYSERR_INVALPARAM;
    switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
        if (lc->dwLineID != kDestinationLine && lc->dwLineID >= m->sources.size()) return MIXERR_INVALLINE;
        // The destination is ruled out first, because its id must not be used to index the
        // sources. A valid line without a mute is a missing control, not a bad line.
        if (lc->dwLineID == kDestinationLine || lc->dwControlType != MIXERCONTROL_CONTROLTYPE_MUTE ||
            !m->sources[lc->dwLineID].hasMute)
            return MIXERR_INVALCONTROL;
        FillMute(*m, lc->dwLineID, lc->pamxctrl);
        return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
        long src = SourceOfControl(*m, lc->dwControlID);
        if (src < 0) return MIXERR_INVALCONTROL;
        // The caller supplies only the control id here and gets the owning line back as well.
        lc->dwLineID = (DWORD)src;
        FillMute(*m, (DWORD)src, lc->pamxctrl);
        return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ALL: {
        // The destination has no controls, so a count of zero succeeds without writing to
        // pamxctrl.
        if (lc->dwLineID == kDestinationLine) return lc->cControls == 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
        if (lc->dwLineID >= m->sources.size()) return MIXERR_INVALLINE;
        DWORD n = m->sources[lc->dwLineID].hasMute ? 1 : 0;
        if (lc->cControls != n) return MMSYSERR_INVALPARAM;
        if (n) FillMute(*m, lc->dwLineID, lc->pamxctrl);
        return MMSYSERR_NOERROR;
    }
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT mixerGetControlDetails(HMIXEROBJ obj, LPMIXERCONTROLDETAILS d, DWORD flags) {
    return Details(obj, d, flags, false);
}
MMRESULT mixerSetControlDetails(HMIXEROBJ obj, LPMIXERCONTROLDETAILS d, DWORD flags) {
    return Details(obj, d, flags, true);
}
