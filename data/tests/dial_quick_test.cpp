// The quick buttons' file "QKDial.DEF" (created when missing, keys always F1
// to F12, values checked where they are read), their captions and how a
// button's command is taken apart.
#include "spine_fixture.h"

#include "QuickButtons.h"

using namespace spine;

namespace {

// Each test starts without QKDial.DEF, so the file it sees was made by Load or written by the test
// itself.
struct QuickFileTest : ::testing::Test {
    std::string folder;
    void SetUp() override {
        folder = UseInstallFolder();
        std::remove((folder + "/QKDial.DEF").c_str());
    }
};

TEST_F(QuickFileTest, AMissingFileIsCreatedWithTheTwelveKeys) {
    QuickButtonTable t;
    // The label is filled beforehand so that an empty result proves Load overwrites what the table
    // held.
    t.strLabel[0] = "stale";
    CQuickButtonFile().Load(t);
    EXPECT_EQ(std::string(t.strLabel[0]), "");
    std::string text = ReadWholeFile(folder + "/QKDial.DEF");
    // Twelve buttons with four lines each (key, label, command, comment) give 48 line feeds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 48);
    const std::string head = "@FKKey1=\"F1\"\n@FKLbl1=\"\"\n@FKCmd1=\"\"\n@FKCmt1=\"\"\n@FKKey2=\"F2\"\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("@FKKey12=\"F12\"\n@FKLbl12=\"\"\n@FKCmd12=\"\"\n@FKCmt12=\"\"\n"), std::string::npos);
}

TEST_F(QuickFileTest, SavedButtonsReadBackAndTheKeysStayFOneToTwelve) {
    QuickButtonTable t;
    CQuickButtonFile file;
    file.Load(t);
    t.strLabel[2] = "Download";
    t.strCommand[2] = "invoke logon.scp";
    t.strComment[2] = "log on, then fetch";
    t.strLabel[5] = "Bad \"quote\"\r\n";  // what the file cannot hold is left out
    ASSERT_TRUE(file.Save(t));
    std::string text = ReadWholeFile(folder + "/QKDial.DEF");
    size_t at = text.find("@FKKey3=");
    ASSERT_NE(at, std::string::npos);
    // The 12 characters replaced are exactly @FKKey3="F3", so the line feed after them and all
    // other lines stay as Save wrote them.
    text.replace(at, 12, "@FKKey3=\"F9\"");  // another key value in the file
    WriteFile(folder + "/QKDial.DEF", text);

    QuickButtonTable back;
    file.Load(back);
    EXPECT_EQ(std::string(back.strKey[2]), "F3");
    EXPECT_EQ(std::string(back.strLabel[2]), "Download");
    EXPECT_EQ(std::string(back.strCommand[2]), "invoke logon.scp");
    EXPECT_EQ(std::string(back.strComment[2]), "log on, then fetch");
    EXPECT_EQ(std::string(back.strLabel[5]), "Bad quote");
    EXPECT_EQ(std::string(QuickCaption(back, 2)), "F3:Download");
    // This caption is cut to seven characters plus three dots, while the last check of this file
    // shows QuickButtonText leaving the same eleven characters whole.
    EXPECT_EQ(std::string(QuickRefreshCaption(back, 2)), "F3:Down...");
    // A button without a label shows its key alone, with no colon.
    EXPECT_EQ(std::string(QuickCaption(back, 0)), "F1");
}

TEST_F(QuickFileTest, MalformedLinesGiveEmptyValues) {
    std::string text;
    for (int n = 1; n <= 12; ++n) {
        text += "@FKKey" + std::to_string(n) + "=\"F" + std::to_string(n) + "\"\n";
        // Button 1 lacks the quotes, button 2 has a value of 400 characters, button 3 lacks the
        // closing quote, and button 4 gets a control character in its command.
        text += n == 1 ? "@FKLbl1 no quote\n" : n == 2 ? "@FKLbl2=\"" + std::string(400, 'x') + "\"\n"
                                              : n == 3 ? "@FKLbl3=\"open\n" : "@FKLbl=\"ok\"\n";
        text += n == 4 ? "@FKCmd4=\"ctl\x01\"\n" : "@FKCmd=\"run\"\n";
        text += "@FKCmt=\"\"\n";
    }
    WriteFile(folder + "/QKDial.DEF", text);
    QuickButtonTable t;
    CQuickButtonFile().Load(t);
    EXPECT_EQ(std::string(t.strLabel[0]), "");
    EXPECT_EQ(std::string(t.strLabel[1]), "") << "a line longer than the limit is no value";
    EXPECT_EQ(std::string(t.strLabel[2]), "");
    EXPECT_EQ(std::string(t.strCommand[3]), "");
    // The names @FKLbl and @FKCmd carry no button number here, so the value can only reach its
    // button through the position of its line in the file.
    EXPECT_EQ(std::string(t.strLabel[3]), "ok");
    EXPECT_EQ(std::string(t.strCommand[11]), "run");
}

TEST(QuickCommands, CommandsAndCaptions) {
    struct Case {
        const char* command;
        QuickCommand::Kind kind;
        const char* word;
        const char* script;
    } cases[] = {
        {"invoke logon.scp", QuickCommand::kInvoke, "INVOKE", "/inst/LOGON.SCP"},
        {"  INVOKE   host.scp  extra", QuickCommand::kInvoke, "INVOKE", "/inst/HOST.SCP"},
        {"INVOKE", QuickCommand::kNothing, "INVOKE", ""},
        {"run x", QuickCommand::kUnknown, "RUN", ""},
        {"", QuickCommand::kNothing, "", ""},
        {"invoke ../etc/x.scp", QuickCommand::kNothing, "INVOKE", ""},
        {"invoke sub/x.scp", QuickCommand::kNothing, "INVOKE", ""},
        {"invoke ..", QuickCommand::kNothing, "INVOKE", ""},
    };
    // The first word comes back in capitals even when nothing is to be run. A script must be a
    // plain file name: it is put in capitals behind the folder, and words after it are dropped, so
    // "  INVOKE   host.scp  extra" gives /inst/HOST.SCP. A name with a slash, or "..", gives
    // kNothing and an empty path.
    for (const Case& k : cases) {
        QuickCommand q = ParseQuickCommand(k.command, "/inst");
        EXPECT_EQ(q.kind, k.kind) << k.command;
        EXPECT_EQ(std::string(q.strWord), k.word) << k.command;
        EXPECT_EQ(std::string(q.strScript), k.script) << k.command;
    }
    EXPECT_EQ(std::string(QuickButtonText("F12:Download all")), "F12:Dow...");
    EXPECT_EQ(std::string(QuickButtonText("F3:Download")), "F3:Download");
}

}  // namespace
