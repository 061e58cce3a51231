// The mixer as the phone program walks it, on the simulated mixer.
#include "mmsystem.h"

#include "ntx_mm_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ntx::mm::test::SimMixer;

// Drives the mixer API against a simulated mixer whose devices come either from the NTX_MIXER
// variable or from SimMixer::configure. A walk over the source lines of the speaker destination
// yields one entry per source, and the control ids in it are what the set and get helpers take.
// The simulated state is shared by the tests, so each one installs its own description first;
// after a change of the variable, SimMixer::reload has to run before the mixer is used.
HMIXEROBJ Mixer(UINT id) { return reinterpret_cast<HMIXEROBJ>((uintptr_t)id); }

// The loudspeaker's source lines with a uniform mute control, walked the way
// the phone program does: controls in source order, -1 entries for none.
std::vector<long> MuteControls(UINT id, std::vector<std::string>* names = nullptr) {
    MIXERLINE dst{};
    dst.cbStruct = sizeof dst;
    dst.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    EXPECT_EQ(mixerGetLineInfo(Mixer(id), &dst, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_COMPONENTTYPE), 0u);
    // Asking again by line id must lead back to the same line; the connection count is compared
    // because it bounds the loop below.
    MIXERLINE byId{};
    byId.cbStruct = sizeof byId;
    byId.dwLineID = dst.dwLineID;
    EXPECT_EQ(mixerGetLineInfo(Mixer(id), &byId, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_LINEID), 0u);
    EXPECT_EQ(byId.cConnections, dst.cConnections);
    std::vector<long> out;
    for (DWORD i = 0; i < dst.cConnections; ++i) {
        MIXERLINE src{};
        src.cbStruct = sizeof src;
        // Sources are addressed by destination index here, not by line id, so the walk relies on
        // the speaker line being destination 0.
        src.dwDestination = 0;
        src.dwSource = i;
        EXPECT_EQ(mixerGetLineInfo(Mixer(id), &src, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE), 0u);
        if (names) names->push_back(src.szName);
        MIXERCONTROL c{};
        MIXERLINECONTROLS lc{};
        lc.cbStruct = sizeof lc;
        lc.dwLineID = src.dwLineID;
        lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
        lc.cControls = 1;
        lc.cbmxctrl = sizeof c;
        lc.pamxctrl = &c;
        MMRESULT r = mixerGetLineControls(Mixer(id), &lc, MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
        if (r == 0) {
            // 148 is the size with char names: five DWORDs (20), names of 16 and 64 bytes, then 24
            // each for the bounds and the metrics.
            EXPECT_EQ(c.cbStruct, 148u);
            EXPECT_EQ(c.fdwControl, (DWORD)MIXERCONTROL_CONTROLF_UNIFORM);
            out.push_back((long)c.dwControlID);
        } else {
            // Having no mute control is a normal outcome, but only with this error code. The -1
            // keeps the vector index equal to the source index.
            EXPECT_EQ(r, (MMRESULT)MIXERR_INVALCONTROL);
            out.push_back(-1);
        }
    }
    return out;
}

// Returns the raw result so that refusals can be tested. The defaults describe one channel with
// one 4-byte value; other sizes or channel counts change only what the structure claims, as there
// is still a single value behind paDetails.
MMRESULT SetMute(UINT id, DWORD control, LONG value, DWORD cbDetails = 4, DWORD channels = 1) {
    MIXERCONTROLDETAILS_BOOLEAN v{value};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = channels;
    d.cbDetails = cbDetails;
    d.paDetails = &v;
    return mixerSetControlDetails(Mixer(id), &d, MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE);
}

LONG GetMute(UINT id, DWORD control, MMRESULT* r) {
    // -7 is neither muted nor unmuted, so a call that leaves the buffer alone cannot pass for a
    // real state.
    MIXERCONTROLDETAILS_BOOLEAN v{-7};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = 1;
    d.cbDetails = sizeof v;
    d.paDetails = &v;
    *r = mixerGetControlDetails(Mixer(id), &d, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    return v.fValue;
}

TEST(Mixer, DefaultSimulatedMixerHasASourceWithoutMuteBetweenTwoWithOne) {
    setenv("NTX_MIXER", "sim", 1);
    SimMixer::reload();
    ASSERT_EQ(mixerGetNumDevs(), 1u);
    MIXERCAPS caps{};
    ASSERT_EQ(mixerGetDevCaps(0, &caps, sizeof caps), 0u);
    EXPECT_STREQ(caps.szPname, "NTX Mixer");
    EXPECT_EQ(caps.cDestinations, 1u);
    std::vector<std::string> names;
    auto controls = MuteControls(0, &names);
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(names, (std::vector<std::string>{"Wave", "CD", "Line In", "Microphone"}));
    EXPECT_NE(controls[0], -1);
    EXPECT_NE(controls[1], -1);
    EXPECT_EQ(controls[2], -1);
    EXPECT_NE(controls[3], -1);

    // Mute and read back; the simulated state shows it.
    MMRESULT r;
    EXPECT_EQ(SetMute(0, controls[1], 1), 0u);
    EXPECT_EQ(GetMute(0, controls[1], &r), 1);
    EXPECT_EQ(r, 0u);
    // The neighbouring source stays unmuted, which shows that the control id selects a single
    // line.
    EXPECT_EQ(GetMute(0, controls[0], &r), 0);
    EXPECT_TRUE(SimMixer::state()[0].sources[1].muted);
    EXPECT_EQ(SetMute(0, controls[1], 0), 0u);
    EXPECT_FALSE(SimMixer::state()[0].sources[1].muted);
}

TEST(Mixer, ErrorTable) {
    // One mixer with two sources: device id 0 and source indexes 0 and 1 are valid, so device 1
    // and source 2 are the first ones out of range.
    SimMixer::configure({{"Desk", {{"Wave", true}, {"Line In", false}}}});
    auto controls = MuteControls(0);
    ASSERT_EQ(controls.size(), 2u);
    const DWORD mute = (DWORD)controls[0];
    struct Case {
        const char* name;
        MMRESULT got;
        MMRESULT want;
    };
    MIXERLINE l{};
    l.cbStruct = sizeof l;
    MIXERLINE badSource = l;
    badSource.dwSource = 2;
    MIXERLINE badId = l;
    badId.dwLineID = 77;
    MIXERLINE small = l;
    small.cbStruct = 8;
    MIXERCAPS caps{};
    // The calls run in order while this table is being built; the loop afterwards only compares
    // the stored results.
    std::vector<Case> cases = {
        {"value 2", SetMute(0, mute, 2), MIXERR_INVALVALUE},
        {"value -1", SetMute(0, mute, -1), MIXERR_INVALVALUE},
        {"details of 2 bytes", SetMute(0, mute, 1, 2), MMSYSERR_INVALPARAM},
        {"two channels", SetMute(0, mute, 1, 4, 2), MMSYSERR_INVALPARAM},
        {"unknown control", SetMute(0, 0x4444, 1), MIXERR_INVALCONTROL},
        {"no such mixer", SetMute(1, mute, 1), MMSYSERR_BADDEVICEID},
        {"caps of no such mixer", mixerGetDevCaps(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID},
        {"source past the end",
         mixerGetLineInfo(Mixer(0), &badSource, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE), MIXERR_INVALLINE},
        {"unknown line id", mixerGetLineInfo(Mixer(0), &badId, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_LINEID),
         MIXERR_INVALLINE},
        {"bad info flags", mixerGetLineInfo(Mixer(0), &l, MIXER_OBJECTF_MIXER | 9), MMSYSERR_INVALFLAG},
        {"handle object", mixerGetLineInfo(Mixer(0), &l, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALFLAG},
        {"short structure", mixerGetLineInfo(Mixer(0), &small, MIXER_OBJECTF_MIXER), MMSYSERR_INVALPARAM},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    MMRESULT r;
    EXPECT_EQ(GetMute(0, mute, &r), 0);  // nothing above changed it
}

TEST(Mixer, DescriptionFromTheEnvironment) {
    struct Case {
        const char* env;
        std::vector<std::string> names;
    } cases[] = {
        {"none", {}},
        {"sim:Front;Wave+mute|Back;CD;Aux+mute", {"Front", "Back"}},
    };
    for (const auto& c : cases) {
        setenv("NTX_MIXER", c.env, 1);
        SimMixer::reload();
        ASSERT_EQ(mixerGetNumDevs(), c.names.size()) << c.env;
        for (UINT i = 0; i < c.names.size(); ++i) {
            MIXERCAPS caps{};
            ASSERT_EQ(mixerGetDevCaps(i, &caps, sizeof caps), 0u);
            EXPECT_EQ(caps.szPname, c.names[i]);
        }
    }
    // Uses the two-mixer description left by the last case, so that case has to stay last. Device
    // 1 is Back, with CD lacking a mute control and Aux having one.
    auto back = MuteControls(1);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], -1);
    EXPECT_NE(back[1], -1);
}

}  // namespace
