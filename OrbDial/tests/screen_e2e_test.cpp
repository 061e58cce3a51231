// Call screening end to end: the host, the telephony server with its
// simulated switch and the attendant run as programs, and the phone
// program's own screening servers run in orbdial_screen_phone. A caller
// leaves a message while the screening user listens in.
#include "../../OrbAttn/tests/e2e_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

using namespace attne2e;

namespace {

enum {
    kGreeting = 279,
    kMailboxGreeting = 246,
    kBeforeRecording = 181,
};

// The phone program's screening side as a program, and its log.
class ScreenPhone {
public:
    pid_t pid = -1;
    std::string log;

    ~ScreenPhone() { Stop(); }
    bool Start(const std::string& bin, const std::string& root, const std::string& reply) {
        log = root + "/screen-phone.log";
        pid = Spawn({bin + "/orbdial_screen_phone", log, "--reply", reply});
        return pid > 0 && WaitUntil([&] { return Exists(log + ".ready"); }, 20000);
    }
    // Ends it (SIGTERM); it plays out what it was given first.
    bool Stop() {
        if (pid <= 0) return true;
        ::kill(pid, SIGTERM);
        bool ended = WaitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 60000);
        if (!ended) {
            ::kill(pid, SIGKILL);
            Wait(pid);
        }
        pid = -1;
        return ended;
    }
    std::vector<std::string> Log() { return Lines(ReadText(log)); }
    size_t Count(const std::string& what) {
        size_t n = 0;
        for (const auto& l : Log()) n += l.compare(0, what.size(), what) == 0;
        return n;
    }
};

// The wave files the null card kept of one process's playing.
std::vector<std::string> Captures(const std::string& dir, pid_t pid) {
    std::vector<std::string> out;
    const std::string prefix = "capture-" + std::to_string(pid) + "-";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Mean power of a stretch of samples.
double Power(const std::vector<int16_t>& s, size_t from, size_t n) {
    double p = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) p += double(s[i]) * s[i];
    return n ? p / double(n) : 0;
}

TEST(ScreenE2E, TheScreeningUserListensToTheCallerLeavingAMessage) {
    const std::string captures = Env("NTX_ROOT") + "/captures";
    ::mkdir(captures.c_str(), 0700);
    setenv("NTX_SOUND", "null", 1);
    setenv("NTX_SOUND_CAPTURE", captures.c_str(), 1);

    System sys;
    SystemOptions o;
    o.phone = false;
    ScreenPhone phone;
    ASSERT_TRUE(phone.Start(sys.bin, sys.root, "listen")) << "the screening phone did not start";
    ASSERT_TRUE(sys.Start(o)) << sys.error;
    sys.Track(phone.pid);
    ASSERT_EQ(0u, sys.link->SetSystemProps({{RD_SYS_DIRECTORY, FALSE}, {RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}}));

    Caller c;
    ASSERT_TRUE(c.Ring(sys, 0, "5551234", "listen")) << sys.AttnTrace();
    ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
    ASSERT_TRUE(c.Keys("12#"));
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard()) << sys.AttnTrace();
    const std::string voice = sys.root + "/voice.wav";
    WritePcm(voice, Voice(2000));
    ASSERT_TRUE(c.Say(voice));
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(c.WaitState("idle", 40000));

    // The call was shown on the line the attendant named, the reply went
    // back, and the status object went with the attendant's link.
    ASSERT_TRUE(WaitUntil([&] { return phone.Count("deleted") >= 1; }, 40000)) << ReadText(phone.log)
                                                                               << sys.AttnTrace();
    std::vector<std::string> log = phone.Log();
    const std::string text = ReadText(phone.log);
    ASSERT_GE(phone.Count("attached "), 1u) << text;
    const std::string line = log[0].substr(std::string("attached ").size());
    EXPECT_EQ(8u, line.size()) << text;
    EXPECT_EQ(1u, phone.Count("reply listen")) << text;
    EXPECT_GE(phone.Count("caller Caller listen|5551234"), 1u) << text;
    EXPECT_GE(phone.Count("hide " + line), 1u) << text;
    // The attendant's states in the status texts of the program's own resources.
    EXPECT_GE(phone.Count("status Answering the call."), 1u) << text;
    EXPECT_GE(phone.Count("status Playing the greeting."), 1u) << text;

    // What the player played: the attendant's prompts as the caller heard
    // them after the reply, then the caller's voice as it was recorded.
    const pid_t phonePid = phone.pid;
    ASSERT_TRUE(phone.Stop());
    const std::vector<std::string> files = Captures(captures, phonePid);
    ASSERT_EQ(1u, files.size()) << "one open of the player";
    std::vector<int16_t> played;
    ASSERT_TRUE(ReadPcm(files[0], &played)) << files[0];
    const std::vector<int> heard = PromptsHeard(played);
    EXPECT_TRUE(HeardInOrder(heard, {kMailboxGreeting, kBeforeRecording})) << Describe(heard);
    std::vector<size_t> starts;
    PromptsHeard(played, &starts);
    ASSERT_FALSE(starts.empty());
    // A second of the caller's voice after the last prompt.
    const size_t after = starts.back() * 8 + 8 * 420;
    double loud = 0;
    for (size_t at = after; at + 800 <= played.size(); at += 800) loud += Power(played, at, 800) > 1e6 ? 0.1 : 0;
    EXPECT_GE(loud, 1.0) << "seconds of voice after the prompts: " << loud;
}

}  // namespace
