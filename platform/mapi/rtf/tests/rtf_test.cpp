/*
 * Exercises the RTF reader, the writer and the text helpers through Google Test. Reader cases go
 * through MustRead and are judged either as flat text from PlainText or, where formatting matters,
 * run by run in the document model. The refusal cases call Read directly so that they can look at
 * its result and reason. Writer and escaper are also checked by feeding their output back to the
 * reader, so a change to either side of the dialect shows up here.
 */
#include "rtf.h"

#include <gtest/gtest.h>

using namespace ntxrtf;

namespace {

// The expectation is not fatal: after a refused read the caller still gets d and goes on to its
// own comparisons, with the reason and the input already reported.
Document MustRead(const std::string& rtf) {
    Document d;
    std::string err;
    EXPECT_TRUE(Read(rtf, d, &err)) << err << "\n" << rtf;
    return d;
}

}  // namespace

TEST(RtfRead, TextOfTheCommonWords) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"paragraphs and breaks", "{\\rtf1 one\\par two\\line three\\tab four\\par}", "one\r\ntwo\nthree\tfour\r\n"},
        {"last paragraph without \\par", "{\\rtf1 a\\par b}", "a\r\nb\r\n"},
        {"escaped symbols", "{\\rtf1 \\{x\\} \\\\ y\\~z}", "{x} \\ y\xC2\xA0z\r\n"},
        {"code page 1252", "{\\rtf1 caf\\'e9 \\'80\\'93}", "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C\r\n"},
        {"unicode with fallback", "{\\rtf1 \\u8364?x \\uc2\\u-3855ab c}", "\xE2\x82\xACx \xEF\x83\xB1 c\r\n"},
        {"unicode fallback as hex", "{\\rtf1 \\u233\\'e9!}", "\xC3\xA9!\r\n"},
        {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80\r\n"},
        {"skipped destinations", "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                                 "{\\*\\generator X;}{\\info{\\title T}}{\\pict 0a0b}{\\*\\unknown zz}A}",
         "A\r\n"},
        {"field result kept, instruction skipped",
         "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}", "link\r\n"},
        {"character words", "{\\rtf1 \\lquote a\\rquote  \\emdash  \\bullet}", "\xE2\x80\x98" "a\xE2\x80\x99 \xE2\x80\x94 \xE2\x80\xA2\r\n"},
        {"raw line ends are not text", "{\\rtf1 a\r\nb\\\r\nc}", "ab\r\nc\r\n"},
        {"table cells and rows", "{\\rtf1 \\trowd a\\cell b\\cell\\row}", "a\tb\t\r\n"},
        {"missing closing braces", "{\\rtf1 {\\b open", "open\r\n"},
        {"text after the document", "{\\rtf1 in}out", "in\r\n"},
        {"huge parameters", "{\\rtf1 \\fs99999999999999 \\u99999999999 x}", "x\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlainText(MustRead(c.rtf)), c.text);
    }
}

TEST(RtfRead, FormattingFollowsGroupsAndResets) {
    Document d = MustRead(
        "{\\rtf1\\pard\\qc {\\b\\fs36 Title}\\par"
        "\\pard plain {\\i it {\\ul both}} \\strike x\\strike0 y\\b z\\plain w\\par"
        "\\qr\\cf2 right\\par}");
    ASSERT_EQ(d.paragraphs.size(), 3u);
    const Paragraph& t = d.paragraphs[0];
    EXPECT_EQ(t.align, Align::Center);
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_EQ(t.runs[0].text, "Title");
    EXPECT_TRUE(t.runs[0].format.bold);
    EXPECT_EQ(t.runs[0].format.halfPoints, 36);

    const Paragraph& p = d.paragraphs[1];
    EXPECT_EQ(p.align, Align::Left);
    CharFormat plain, it, both, strike, bold;
    it.italic = true;
    both = it;
    both.underline = true;
    strike.strike = true;
    bold.bold = true;
    ASSERT_EQ(p.runs.size(), 8u);
    // The type is qualified because testing::Test has a member named Run that hides it inside a
    // test body; the outer parentheses keep the comma in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(p.runs[0], (ntxrtf::Run{"plain ", plain}));
    EXPECT_EQ(p.runs[1], (ntxrtf::Run{"it ", it}));
    EXPECT_EQ(p.runs[2], (ntxrtf::Run{"both", both}));
    // The space after the closing braces is a run of its own: closing the groups drops italic and
    // underline before it is read.
    EXPECT_EQ(p.runs[3], (ntxrtf::Run{" ", plain}));
    EXPECT_EQ(p.runs[4], (ntxrtf::Run{"x", strike}));
    EXPECT_EQ(p.runs[5], (ntxrtf::Run{"y", plain}));
    EXPECT_EQ(p.runs[6], (ntxrtf::Run{"z", bold}));
    EXPECT_EQ(p.runs[7], (ntxrtf::Run{"w", plain}));
    EXPECT_EQ(d.paragraphs[2].align, Align::Right);
    EXPECT_EQ(d.paragraphs[2].runs[0].format.colour, 2);
}

TEST(RtfRead, RefusesWhatIsNotRtfOrNestsTooDeep) {
    Document d;
    std::string err;
    EXPECT_FALSE(Read("plain text", d, &err));
    EXPECT_FALSE(Read("", d, &err));
    // With the outer group this opens 514 groups, over the limit of 512; the accepted case below
    // opens 511.
    EXPECT_FALSE(Read("{\\rtf1 " + std::string(kMaxDepth + 1, '{') + "x", d, &err));
    EXPECT_NE(err.find("deep"), std::string::npos);
    // Deep but within the bound.
    EXPECT_TRUE(Read("{\\rtf1 " + std::string(kMaxDepth - 2, '{') + "x", d, &err)) << err;
    // A lone backslash at the end.
    EXPECT_TRUE(Read("{\\rtf1 a\\", d, &err));
}

TEST(RtfWrite, WhatIsWrittenReadsBack) {
    Document d;
    Paragraph a;
    a.align = Align::Center;
    CharFormat f;
    f.bold = true;
    f.halfPoints = 40;
    a.runs.push_back({"Fax {cover} \\ page", f});
    CharFormat g;
    g.italic = true;
    g.underline = true;
    g.strike = true;
    a.runs.push_back({"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\tend\nnext line", g});
    Paragraph b;
    b.align = Align::Justify;
    b.runs.push_back({"plain", CharFormat()});
    d.paragraphs = {a, b, Paragraph()};
    // An empty last paragraph survives only if Write ends it with \par, since Read drops an
    // unended paragraph without text.
    d.paragraphs[2].align = Align::Right;
    Document back = MustRead(Write(d));
    EXPECT_EQ(back, d);
}

TEST(RtfEscape, ValuesBecomeTextNotControlWords) {
    EXPECT_EQ(EscapeText("}{\\par\\b"), "\\}\\{\\\\par\\\\b");
    EXPECT_EQ(EscapeText("a\r\nb\nc\rd\te\x01"), "a\\par b\\par c\\par d\\tab e");
    EXPECT_EQ(EscapeText("caf\xC3\xA9"), "caf\\u233?");
    EXPECT_EQ(EscapeText("caf\xE9"), "caf\\u233?");        // not UTF-8: code page 1252
    EXPECT_EQ(EscapeText("\xE2\x82\xAC"), "\\u8364?");
    // U+FFFD is 65533, and 65533 - 65536 = -3.
    EXPECT_EQ(EscapeText("\xEF\xBF\xBD"), "\\u-3?");        // beyond 32767: negative
    // Escaped text inside a document reads back as the same text.
    const std::string value = "}{\\par\\b \xE2\x82\xAC\r\nline two";
    EXPECT_EQ(PlainText(MustRead("{\\rtf1 " + EscapeText(value) + "}")), "}{\\par\\b \xE2\x82\xAC\r\nline two\r\n");
}
