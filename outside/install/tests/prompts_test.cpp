// The attendant's prompts as ntxsetup installs them: spoken, converted to the
// configured format and playable; made once, re-made only where the text or
// format changed, never over a prompt or description a person changed unless
// forced; tones without espeak-ng; a malformed texts table refused whole.
// Most cases use a stand-in espeak-ng on PATH that logs the texts it is given.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#include "ntx_kernel_ext.h"
#include "ntx_mm_test.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Arrays indexed by prompt number have kCount + 1 entries, so that prompt n is at index n and
// entry 0 stays unused.
const int kCount = 230;

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Root() { return Env("NTX_ROOT"); }
std::string Install() { return Root() + "/install"; }

// The number is padded to four digits: 7 gives /Prompts/Pmpt0007.wav.
std::string PromptPath(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/Prompts/Pmpt%04d.wav", number);
    return Install() + name;
}

// A file that cannot be opened reads as empty, just like an empty one; use Exists where the
// difference matters.
Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string ReadText(const std::string& path) {
    Bytes b = ReadAll(path);
    return std::string(b.begin(), b.end());
}

// Binary, because wave bytes are written through here as well as text. The temporary stream is
// closed at the end of the statement, so the file is complete before the next command runs.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The cases below meet three exit statuses: 0, 1 when a prompt could not be made, and 2 when the
// texts table was refused. A run that did not end by exiting leaves -1.
struct Result {
    int rc = -1;
    std::string err;
};

// Runs ntxsetup with `env` (assignments) before it; stderr is kept.
Result RunSetup(const std::string& args, const std::string& env = "") {
    std::string err = Root() + "/setup.err";
    // An assignment before the command holds for that one process, so a test can replace PATH
    // without touching its own. The program is called by its full path and starts even when PATH
    // names an empty folder.
    std::string cmd = env + " '" + Env("NTX_BIN_DIR") + "/ntxsetup' " + args + " >/dev/null 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    Result r;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadText(err);
    return r;
}

// A 22050 Hz 16-bit mono tone of 0.3 s, the shape of espeak-ng's output.
Bytes SpeechLikeWave() {
    // 22050 * 3 / 10 is 6615 samples, or 13230 bytes of data at two bytes each.
    const uint32_t rate = 22050, n = rate * 3 / 10;
    Bytes b;
    // Writes the low byte first, as RIFF requires, whatever the byte order of the machine.
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i))); };
    auto put16 = [&](uint16_t v) { b.push_back((uint8_t)v), b.push_back((uint8_t)(v >> 8)); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back((uint8_t)t[i]); };
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the data.
    tag("RIFF"), put32(36 + n * 2), tag("WAVE"), tag("fmt "), put32(16);
    put16(1), put16(1), put32(rate), put32(rate * 2), put16(2), put16(16);
    tag("data"), put32(n * 2);
    // The sample goes through int16_t first, because converting a negative double straight to an
    // unsigned type is undefined. The peak of 8000 stays well inside the 16-bit range.
    for (uint32_t i = 0; i < n; ++i) put16((uint16_t)(int16_t)(8000 * std::sin(2 * M_PI * 500.0 * i / rate)));
    return b;
}

// A stand-in espeak-ng: appends the text it was given to the log, one line
// each, and answers the fixture wave; a text holding FAIL makes it fail. PATH holds only its folder, so the
// installation finds nothing else.
class FakeSpeaker {
public:
    // Leaves everything on disk before the first run, so an object must exist before its env() is
    // handed to RunSetup.
    FakeSpeaker() {
        dir_ = Root() + "/fakebin";
        ::mkdir(dir_.c_str(), 0755);
        log_ = Root() + "/speaker.log";
        std::string wav = Root() + "/speech.wav";
        Bytes w = SpeechLikeWave();
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(w.data()), (std::streamsize)w.size());
        // The script picks out the output file (-w) and the text file (-f) and passes over other
        // arguments. It calls cat and cp by full path, because PATH holds only this folder. The
        // text is logged before the FAIL check, so a failed prompt is found in the log too.
        WriteText(dir_ + "/espeak-ng",
                  "#!/bin/sh\n"
                  "out= txt=\n"
                  "while [ $# -gt 0 ]; do case \"$1\" in -w) out=$2; shift;; -f) txt=$2; shift;; esac; shift; done\n"
                  "/bin/cat \"$txt\" >> '" + log_ + "'\n"
                  "case \"$(/bin/cat \"$txt\")\" in *FAIL*) exit 1;; esac\n"
                  "/bin/cp '" + wav + "' \"$out\"\n");
        ::chmod((dir_ + "/espeak-ng").c_str(), 0755);
    }
    std::string env() const { return "PATH='" + dir_ + "'"; }
    // The texts spoken since the last call, sorted (several speak at once).
    std::vector<std::string> spoken() {
        std::vector<std::string> lines;
        // After a run that spoke nothing there is no log, which reads as empty text and gives an
        // empty list.
        std::stringstream ss(ReadText(log_));
        for (std::string l; std::getline(ss, l);) lines.push_back(l);
        ::unlink(log_.c_str());
        std::sort(lines.begin(), lines.end());
        return lines;
    }

private:
    std::string dir_, log_;
};

struct WaveFile {
    WAVEFORMATEX fmt{};
    Bytes data;
};

// Through the multimedia layer's reader, which checks every chunk size.
bool ReadWave(const std::string& path, WaveFile* out) {
    // mmioOpen takes a writable, terminated string, so the path is copied and given its final
    // zero.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    HMMIO h = mmioOpen(name.data(), nullptr, MMIO_READ);
    if (!h) return false;
    MMCKINFO riff{}, ck{}, data{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The steps run in file order and the first failure ends the chain. A format chunk has at
    // least 16 bytes; a longer one, such as GSM's, is read only as far as the structure reaches.
    // Ascending then moves past what is left of it, so that the search for the data chunk starts
    // at a chunk boundary.
    bool ok = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == 0 && mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK) == 0 &&
              ck.cksize >= 16 &&
              mmioRead(h, reinterpret_cast<HPSTR>(&out->fmt), (LONG)std::min<DWORD>(ck.cksize, sizeof out->fmt)) > 0 &&
              mmioAscend(h, &ck, 0) == 0 && mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) == 0;
    if (ok) {
        out->data.resize(data.cksize);
        // Fewer bytes than the chunk's header promises means a truncated file, and the read counts
        // as failed.
        ok = mmioRead(h, reinterpret_cast<HPSTR>(out->data.data()), (LONG)data.cksize) == (LONG)data.cksize;
    }
    mmioClose(h, 0);
    return ok;
}

std::string IniValue(const char* key) {
    // Longer than the 255 characters a prompt text may have, so no description is cut. The default
    // "(missing)" tells an absent key from an empty value.
    char buf[512] = "";
    ::GetPrivateProfileString("Prompts", key, "(missing)", buf, sizeof buf, (Install() + "/Prompts.ini").c_str());
    return buf;
}

// The keys are the file names in capitals: prompt 12 is PMPT0012.WAV.
std::string Description(int number) {
    char key[32];
    std::snprintf(key, sizeof key, "PMPT%04d.WAV", number);
    return IniValue(key);
}

// Writes to Prompts.ini directly, behind ntxsetup's back, as a person's edit would.
void SetDescription(int number, const char* text) {
    char key[32];
    std::snprintf(key, sizeof key, "PMPT%04d.WAV", number);
    ASSERT_TRUE(::WritePrivateProfileString("Prompts", key, text, (Install() + "/Prompts.ini").c_str()));
}

void SetWaveFormat(DWORD value) {
    HKEY hkey;
    // Opens the key without creating it, so ntxsetup must have run once before this is called.
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_SET_VALUE, &hkey));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueEx(hkey, "WaveFormat", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                                             sizeof value));
    ::RegCloseKey(hkey);
}

// False both when the key is missing and when it has no Path value.
bool PathValueWritten() {
    HKEY hkey;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS)
        return false;
    bool there = ::RegQueryValueEx(hkey, "Path", NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    ::RegCloseKey(hkey);
    return there;
}

// The shipped texts table, by number.
std::vector<std::string> ShippedTexts() {
    std::vector<std::string> texts(kCount + 1);
    std::stringstream ss(ReadText(Env("NTX_SOURCE_DIR") + "/outside/install/prompts.tsv"));
    for (std::string line; std::getline(ss, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The text is everything after the second tab. The id between the tabs is not looked at,
        // and atoi stops at the first tab.
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        texts[std::atoi(line.c_str())] = line.substr(t2 + 1);
    }
    return texts;
}

// A texts table of our own: "Prompt <n>" for every number, with overrides.
std::string TextsTable(const std::vector<std::pair<int, std::string>>& overrides = {}) {
    std::string s;
    // There are no comment or blank lines, so line n holds prompt n; the malformed tables rely on
    // this. The ids run from 100 to 329.
    for (int n = 1; n <= kCount; ++n) {
        std::string text = "Prompt " + std::to_string(n);
        for (const auto& [k, v] : overrides)
            if (k == n) text = v;
        s += std::to_string(n) + "\t" + std::to_string(n + 99) + "\t" + text + "\n";
    }
    return s;
}

// Every table goes to the same path and replaces the one before. The result is the option to put
// among RunSetup's arguments.
std::string WriteTexts(const std::string& table) {
    std::string path = Root() + "/texts.tsv";
    WriteText(path, table);
    return "--texts '" + path + "'";
}

TEST(Prompts, EspeakNgSpeaksEveryPromptInTheConfiguredFormatAndEachPlays) {
    if (system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
    Result r = RunSetup("");
    ASSERT_EQ(0, r.rc) << r.err;
    // A warning here would mean that tones were made in place of speech.
    EXPECT_EQ(std::string::npos, r.err.find("warning")) << r.err;

    std::vector<std::string> texts = ShippedTexts();
    EXPECT_EQ("230", IniValue("NUMBEROFPROMPTS"));
    for (int n = 1; n <= kCount; ++n) EXPECT_EQ(texts[n], Description(n)) << n;

    setenv("NTX_SOUND", "null", 1);
    NtxClockInstall(NTX_CLOCK_SCALED, 2000.0);
    ntx::mm::test::NullSound::reset();
    std::vector<double> seconds(kCount + 1);
    for (int n = 1; n <= kCount; ++n) {
        WaveFile w;
        ASSERT_TRUE(ReadWave(PromptPath(n), &w)) << n;
        EXPECT_EQ(WAVE_FORMAT_GSM610, w.fmt.wFormatTag) << n;
        EXPECT_EQ(8000u, w.fmt.nSamplesPerSec) << n;
        EXPECT_EQ(1, w.fmt.nChannels) << n;
        // Dividing by the average byte rate also works for compressed data: GSM 6.10 at 8000 Hz
        // has 1625 bytes per second, so 650 bytes last 0.4 s.
        seconds[n] = (double)w.data.size() / w.fmt.nAvgBytesPerSec;
        // SND_SYNC returns only when the prompt has been played, so the captures come in prompt
        // order and captured[n - 1] belongs to prompt n.
        EXPECT_TRUE(PlaySound(PromptPath(n).c_str(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT)) << n;
    }
    auto captured = ntx::mm::test::NullSound::captured();
    ASSERT_EQ((size_t)kCount, captured.size());
    for (int n = 1; n <= kCount; ++n) {
        Bytes pcm = ntx::mm::test::NullSound::capturedPcm16(captured[n - 1]);
        const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
        double energy = 0;
        for (size_t i = 0; i < pcm.size() / 2; ++i) energy += (double)s[i] * s[i];
        // The root mean square over the 16-bit samples. An empty capture counts as 0, so it fails
        // as a silent prompt and does not divide by zero.
        double rms = pcm.size() ? std::sqrt(energy / (pcm.size() / 2)) : 0;
        if (texts[n].rfind("[pause", 0) == 0)
            EXPECT_LT(rms, 50) << "prompt " << n << " is a pause";
        else
            EXPECT_GT(rms, 300) << "prompt " << n << " (" << texts[n] << ") is silent";
    }
    // Each file holds its own text: a digit is short, the system greeting long.
    EXPECT_LT(seconds[104 - 99], 1.2);  // "one"
    // Ids less 99 give the numbers used as indexes: id 279 is prompt 180.
    EXPECT_GT(seconds[279 - 99], 4.0);  // the system greeting
    // The tolerance leaves room for whole GSM blocks, which are 320 samples or 40 ms each.
    EXPECT_NEAR(0.4, seconds[1], 0.05);
}

TEST(Prompts, ASecondRunSpeaksNothingAndAnEditedTextRespeaksOnlyItsPrompt) {
    FakeSpeaker speaker;
    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable()), speaker.env()).rc);
    // Reading the log also empties it, so the check after the second run sees that run alone.
    EXPECT_EQ((size_t)kCount, speaker.spoken().size());
    std::vector<Bytes> before(kCount + 1);
    for (int n = 1; n <= kCount; ++n) before[n] = ReadAll(PromptPath(n));

    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable()), speaker.env()).rc);
    EXPECT_TRUE(speaker.spoken().empty());

    // Prompt 7's text would do harm if a shell read it.
    std::string table = TextsTable({{7, "Welcome; $(touch '" + Root() + "/MARK') \"quoted\" `id` & more"},
                                    {9, "Prompt nine, said at a much greater length than before"}});
    ASSERT_EQ(0, RunSetup(WriteTexts(table), speaker.env()).rc);
    std::vector<std::string> spoken = speaker.spoken();
    ASSERT_EQ(2u, spoken.size());
    // The list is sorted and "Prompt nine" comes before "Welcome", so prompt 7's text is the
    // second entry.
    EXPECT_EQ("Welcome; $(touch '" + Root() + "/MARK') \"quoted\" `id` & more", spoken[1]);  // as it stands
    EXPECT_FALSE(Exists(Root() + "/MARK"));
    for (int n = 1; n <= kCount; ++n) {
        if (n != 7 && n != 9) {
            EXPECT_EQ(before[n], ReadAll(PromptPath(n))) << n;
        }
    }
    EXPECT_EQ("Prompt nine, said at a much greater length than before", Description(9));
}

TEST(Prompts, AHandRecordedPromptAndAnEditedDescriptionSurviveUntilForced) {
    FakeSpeaker speaker;
    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable()), speaker.env()).rc);
    speaker.spoken();
    // Kept to compare with the forced run at the end, which must bring this file back.
    const Bytes made = ReadAll(PromptPath(12));
    const Bytes recorded = SpeechLikeWave();  // what a person recorded or imported
    // The table's text for 12 changes as well below, so the file must survive although its prompt
    // is stale.
    WriteText(PromptPath(12), std::string(recorded.begin(), recorded.end()));
    ::unlink(PromptPath(13).c_str());
    SetDescription(20, "Front desk greeting");

    std::string table = TextsTable({{12, "A new text for twelve"}, {20, "A new text for twenty"}});
    ASSERT_EQ(0, RunSetup(WriteTexts(table), speaker.env()).rc);
    std::vector<std::string> spoken = speaker.spoken();
    // Prompt 13 is spoken because its file is gone, though its text is unchanged. Prompt 20 is
    // spoken because an edited description protects only the description, not the wave file.
    // Prompt 12 is missing from the list because its file was replaced by hand.
    EXPECT_EQ((std::vector<std::string>{"A new text for twenty", "Prompt 13"}), spoken);
    EXPECT_EQ(recorded, ReadAll(PromptPath(12)));
    EXPECT_TRUE(Exists(PromptPath(13)));
    EXPECT_EQ("Front desk greeting", Description(20));
    EXPECT_EQ("Prompt 12", Description(12)) << "a description follows only a text it was made from";

    // Forced, the table's texts come back; files already made from them stay.
    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable()) + " --force", speaker.env()).rc);
    // Forcing does not speak all 230 again: 12 held the hand recording and 20 was last made from
    // "A new text for twenty", while the other files already match their texts.
    EXPECT_EQ((std::vector<std::string>{"Prompt 12", "Prompt 20"}), speaker.spoken());
    EXPECT_EQ(made, ReadAll(PromptPath(12)));
    EXPECT_EQ("Prompt 20", Description(20));
}

TEST(Prompts, ASpeakerFailureIsReportedAndKeepsTheFileItWouldHaveReplaced) {
    FakeSpeaker speaker;
    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable()), speaker.env()).rc);
    const Bytes before = ReadAll(PromptPath(5));
    // Two texts change, so that one prompt fails while another in the same run succeeds.
    Result r = RunSetup(WriteTexts(TextsTable({{5, "FAIL here"}, {6, "Six anew"}})), speaker.env());
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("prompt 5 (Pmpt0005.wav): espeak-ng failed")) << r.err;
    EXPECT_EQ(before, ReadAll(PromptPath(5)));
    EXPECT_EQ("Six anew", Description(6));
    // Empties the log, which holds the failed text as well as prompt 6's.
    speaker.spoken();
    // The failed prompt is tried again on the next run.
    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable({{5, "Five anew"}, {6, "Six anew"}})), speaker.env()).rc);
    // Prompt 6 was made in the failed run and its text is the same now, so only 5 is left to
    // speak.
    EXPECT_EQ((std::vector<std::string>{"Five anew"}), speaker.spoken());
    EXPECT_EQ("Five anew", Description(5));
}

TEST(Prompts, WithoutEspeakNgDistinctTonesAndAWarningThenSpeechOnceItIsThere) {
    std::string empty = Root() + "/nobin";
    ::mkdir(empty.c_str(), 0755);
    Result r = RunSetup(WriteTexts(TextsTable()), "PATH='" + empty + "'");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("warning: espeak-ng is not installed")) << r.err;
    // A set drops equal entries, so it reaches 230 only if no two prompts sound the same.
    std::set<Bytes> distinct;
    for (int n = 1; n <= kCount; ++n) {
        WaveFile w;
        ASSERT_TRUE(ReadWave(PromptPath(n), &w)) << n;
        EXPECT_EQ(WAVE_FORMAT_GSM610, w.fmt.wFormatTag);
        distinct.insert(w.data);
    }
    EXPECT_EQ((size_t)kCount, distinct.size());

    FakeSpeaker speaker;
    ASSERT_EQ(0, RunSetup(WriteTexts(TextsTable()), speaker.env()).rc);
    // The texts are unchanged since the tones were made, yet every prompt is spoken: a tone file
    // counts as stale once there is a speaker.
    EXPECT_EQ((size_t)kCount, speaker.spoken().size());
}

TEST(Prompts, WaveFormatOneGivesEightKilohertzPcmAndRemakesOurFiles) {
    // This run makes the files in the default format and creates the registry key that
    // SetWaveFormat opens. The next run has the same table, so the format alone causes the
    // remaking.
    ASSERT_EQ(0, RunSetup("--tones " + WriteTexts(TextsTable())).rc);
    SetWaveFormat(1);
    ASSERT_EQ(0, RunSetup("--tones " + WriteTexts(TextsTable())).rc);
    for (int n = 1; n <= kCount; ++n) {
        WaveFile w;
        ASSERT_TRUE(ReadWave(PromptPath(n), &w)) << n;
        EXPECT_EQ(WAVE_FORMAT_PCM, w.fmt.wFormatTag) << n;
        EXPECT_EQ(8000u, w.fmt.nSamplesPerSec) << n;
        EXPECT_EQ(1, w.fmt.nChannels) << n;
        EXPECT_EQ(16, w.fmt.wBitsPerSample) << n;
        // 4000 bytes are 2000 samples, a quarter of a second at 8000 Hz.
        EXPECT_GT(w.data.size(), 4000u) << n;
    }
}

TEST(Prompts, AMalformedTextsTableIsRefusedNamingItsLineAndNothingIsChanged) {
    std::string valid = TextsTable();
    auto replaceLine = [&](int line, const std::string& with) {
        std::stringstream ss(valid);
        std::string out, l;
        for (int i = 1; std::getline(ss, l); ++i) out += (i == line ? with : l) + (with.empty() && i == line ? "" : "\n");
        return out;
    };
    // Each table is valid except for one line, and the message is the part of stderr that must
    // name the fault. Prompt 6 needs the id 6 + 99 = 105, and 256 characters are one more than a
    // text may have.
    struct {
        const char* what;
        std::string table;
        std::string message;
    } cases[] = {
        {"no tabs", replaceLine(3, "3 102 two"), "line 3: expected number, id and text"},
        {"number 0", replaceLine(4, "0\t99\tnothing"), "line 4: prompt number '0'"},
        {"number 231", replaceLine(5, "231\t330\ttoo far"), "line 5: prompt number '231'"},
        {"wrong id", replaceLine(6, "6\t106\tsix"), "line 6: prompt 6 must have the id 105"},
        {"empty text", replaceLine(7, "7\t106\t   "), "line 7: prompt 7 has no text"},
        {"duplicate", replaceLine(8, "2\t101\tagain"), "line 8: prompt 2 appears again (first on line 2)"},
        {"control character", replaceLine(9, "9\t108\tbell\x07"), "line 9: the text of prompt 9 holds a control"},
        {"too long", replaceLine(10, "10\t109\t" + std::string(256, 'a')), "line 10: the text of prompt 10 is longer"},
        {"bad pause", replaceLine(11, "11\t110\t[pause forever]"), "line 11: a pause is written"},
        {"missing prompt", replaceLine(17, ""), "prompt 17 (id 116) has no line"},
    };
    for (const auto& c : cases) {
        Result r = RunSetup("--tones " + WriteTexts(c.table));
        EXPECT_EQ(2, r.rc) << c.what;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.what << ": " << r.err;
    }
    // A table that cannot be read is refused with the same status as a malformed one.
    Result r = RunSetup("--tones --texts '" + Root() + "/no-such.tsv'");
    EXPECT_EQ(2, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("no-such.tsv")) << r.err;
    // Checked after all eleven refused runs, so a single one that installed something would show.
    EXPECT_FALSE(Exists(Install())) << "nothing is installed from a refused table";
    // The registry must be untouched too, so the table has to be refused before the first step
    // that writes there.
    EXPECT_FALSE(PathValueWritten());
}

}  // namespace
