// faxrender: the field file and the filling of templates in process, then
// the program on a few templates.
#include "fields.h"
#include "rtf.h"

#include <gtest/gtest.h>
#include <ntx_win32.h>

#include "converter_test_support.h"
#include "dcx.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace faxrender;

namespace {

using convtest::Slurp;
using convtest::Spit;

std::string Record(const std::string& name, const std::string& value) { return name + '\0' + value + '\0'; }

// What the utility library writes when only the subject was set.
std::string OnlySubject(const std::string& subject) {
    std::string f = Record("<<sj>>", subject);
    for (int i = 0; i < kFieldCount; ++i)
        if (i != 14) f += Record(kFieldNames[i], "");
    return f;
}

std::string TextOf(const std::string& rtf) {
    ntxrtf::Document d;
    std::string err;
    EXPECT_TRUE(ntxrtf::Read(rtf, d, &err)) << err;
    return ntxrtf::PlainText(d);
}

}  // namespace

TEST(FaxFields, OnlyTheSubjectSetFillsThatFieldAndEmptiesTheRest) {
    Fields f;
    std::string why;
    ASSERT_TRUE(ParseFieldFile(OnlySubject("Quarterly"), f, why)) << why;
    for (int i = 0; i < kFieldCount; ++i) {
        ASSERT_TRUE(f[i].has_value()) << i;
        EXPECT_EQ(*f[i], i == 14 ? "Quarterly" : "") << i;
    }
    std::string tmpl = "{\\rtf1 ";
    for (int i = 0; i < kFieldCount; ++i) tmpl += std::string("[") + kFieldNames[i] + "]";
    tmpl += "}";
    EXPECT_EQ(TextOf(FillTemplate(tmpl, f)), "[][][][][][][][][][][][][][][Quarterly][][]\r\n");
}

TEST(FaxFields, ValuesAreTextNeverRtf) {
    Fields f;
    f[0] = "}{\\par\\b bold? {\\*\\x}";
    f[16] = "line one\r\nline two\tend caf\xE9";
    const std::string filled = FillTemplate("{\\rtf1 {\\i <<sn>>} <<mg>>}", f);
    EXPECT_EQ(filled.find("{\\par"), std::string::npos) << filled;
    ntxrtf::Document d;
    std::string err;
    ASSERT_TRUE(ntxrtf::Read(filled, d, &err)) << err;
    EXPECT_EQ(ntxrtf::PlainText(d), "}{\\par\\b bold? {\\*\\x} line one\r\nline two\tend caf\xC3\xA9\r\n");
    // The injected words changed no formatting.
    for (const auto& p : d.paragraphs)
        for (const auto& r : p.runs) EXPECT_FALSE(r.format.bold) << r.text;
}

TEST(FaxFields, NamesIgnoreCaseInFileAndTemplate) {
    Fields f;
    std::string why;
    ASSERT_TRUE(ParseFieldFile(Record("<<SN>>", "Ann") + Record("<<Rn>>", "Bob"), f, why));
    EXPECT_EQ(TextOf(FillTemplate("{\\rtf1 <<sN>>/<<RN>>/<<sj>>/<<zz>>/<<s}", f)), "Ann/Bob//<<zz>>/<<s\r\n");
}

TEST(FaxFields, BoundedRecords) {
    Fields f;
    std::string why;
    // Unknown names are skipped; a zero inside a value shifts the records,
    // which are then skipped as unknown; the first record of a name counts.
    std::string file = Record("<<xx>>", "no") + Record("<<sn>>", "first") + Record("<<sn>>", "second") +
                       std::string("<<sf>>\0a\0b\0", 11) + Record("<<sp>>", "kept") + "<<sc>>\0unended";
    ASSERT_TRUE(ParseFieldFile(file, f, why));
    EXPECT_EQ(f[0], "first");
    EXPECT_EQ(f[1], "a");
    EXPECT_FALSE(f[2].has_value());  // "b" became a name, "<<sp>>" its value
    EXPECT_FALSE(f[3].has_value());

    // At most 64 records.
    std::string many;
    for (int i = 0; i < 64; ++i) many += Record("<<xx>>", "v");
    many += Record("<<sj>>", "late");
    ASSERT_TRUE(ParseFieldFile(many, f, why));
    EXPECT_FALSE(f[14].has_value());

    // A body over 64 KiB is cut there with an ellipsis, not inside a character.
    std::string body = "x" + std::string(40000, 'a');
    while (body.size() < 70000) body += "\xE2\x82\xAC";
    ASSERT_TRUE(ParseFieldFile(Record("<<mg>>", body), f, why));
    ASSERT_TRUE(f[16].has_value());
    EXPECT_LE(f[16]->size(), kMaxValueBytes);
    EXPECT_EQ(f[16]->substr(f[16]->size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(f[16]->substr(0, 40001), body.substr(0, 40001));
    EXPECT_EQ((f[16]->size() - 3 - 40001) % 3, 0u);  // whole euro signs only

    EXPECT_FALSE(ParseFieldFile(std::string((1 << 20) + 1, 'a'), f, why));
}

namespace {

class FaxRender : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(NtxGetEnv("NTX_ROOT"));
        fs::create_directories(root / "w");
        out = root / "w" / "cover.dcx";
        Spit(out, "");  // the caller creates the output empty
    }
    int Run(const std::vector<std::string>& args) {
        convtest::Result r = convtest::RunProgram("faxrender", args, root / "stderr.txt");
        err = r.err;
        return r.code;
    }
    int Render(const std::string& rtf, const std::string& fieldArg) {
        Spit(root / "w" / "t.rtf", rtf);
        return Run({"/pt", (root / "w" / "t.rtf").string(), fieldArg, "Attachment Rendering", out.string()});
    }
    ntxdcx::Page OnlyPage() {
        std::vector<ntxdcx::Page> pages = convtest::PagesOf(out);
        EXPECT_EQ(pages.size(), 1u);
        return pages.empty() ? ntxdcx::Page() : pages[0];
    }
    // Ink in the columns x0 to x1 over the whole height.
    static size_t InkIn(const ntxdcx::Page& p, int x0, int x1) { return convtest::InkIn(p, x0, 0, x1, p.height); }
    fs::path root, out;
    std::string err;
};

}  // namespace

TEST_F(FaxRender, FieldsAndLayoutReachThePage) {
    Spit(root / "w" / "fields", OnlySubject("QUARTERLY REPORT"));
    ASSERT_EQ(Render("{\\rtf1\\qr <<SJ>>\\par}", (root / "w" / "fields").string()), 0) << err;
    ntxdcx::Page right = OnlyPage();
    EXPECT_EQ(right.width, 1728);
    EXPECT_GT(InkIn(right, 1000, 1728), 1000u);
    EXPECT_EQ(InkIn(right, 0, 864), 0u);

    // The same text plain and bold, without a field file.
    ASSERT_EQ(Render("{\\rtf1 QUARTERLY REPORT\\par}", "NULL"), 0) << err;
    const size_t plain = OnlyPage().inkCount();
    ASSERT_EQ(Render("{\\rtf1 {\\b QUARTERLY REPORT}\\par}", "NULL"), 0) << err;
    const size_t bold = OnlyPage().inkCount();
    EXPECT_GT(plain, 1000u);
    EXPECT_GT(bold, plain * 5 / 4);
    ASSERT_EQ(Render("{\\rtf1 {\\fs48 QUARTERLY REPORT}\\par}", "NULL"), 0) << err;
    EXPECT_GT(OnlyPage().inkCount(), plain * 3 / 2);
}

TEST_F(FaxRender, BadInputsLeaveTheOutputEmpty) {
    EXPECT_EQ(Render("plain words", "NULL"), 2);
    EXPECT_NE(err.find("faxrender: cannot render "), std::string::npos) << err;
    EXPECT_EQ(Render("{\\rtf1 x}", (root / "w" / "nofields").string()), 2);
    EXPECT_EQ(Run({"/pt", (root / "w" / "none.rtf").string(), "NULL", "Attachment Rendering", out.string()}), 2);
    EXPECT_EQ(Slurp(out), "");
    EXPECT_EQ(Run({"/xx", "a", "NULL", "t", out.string()}), 1);
    EXPECT_EQ(Run({"/pt", "a", "NULL", "t"}), 1);
}
