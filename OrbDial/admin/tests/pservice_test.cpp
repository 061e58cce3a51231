// The paging services file: written and read back in order, a missing file,
// the install folder's file, names and numbers the file cannot hold, and a
// file written by hand with entries out of bounds.
#include <PagerServices.h>
#include <Util.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Root(const char* name) { return std::string(getenv("NTX_ROOT")) + "/" + name; }

TEST(PagerServicesTest, WrittenServicesReadBackInOrder) {
    const std::string file = Root("pservice.ini");
    EXPECT_TRUE(ReadPagerServices(file.c_str()).empty());  // no file yet
    std::vector<PagerService> in = {{"Zeta Paging", "555 0100", 1}, {"Alpha", "9,555 0199", 1}};
    ASSERT_TRUE(WritePagerServices(file.c_str(), in));
    auto out = ReadPagerServices(file.c_str());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "Zeta Paging");
    EXPECT_EQ(out[0].access, "555 0100");
    EXPECT_EQ(out[0].protocol, 1);
    EXPECT_EQ(out[1].name, "Alpha");
    EXPECT_EQ(out[1].access, "9,555 0199");

    // A rewrite replaces the whole file: a service left out is gone.
    ASSERT_TRUE(WritePagerServices(file.c_str(), {{"Alpha", "555", 1}}));
    out = ReadPagerServices(file.c_str());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].access, "555");
    ASSERT_TRUE(WritePagerServices(file.c_str(), {}));
    EXPECT_TRUE(ReadPagerServices(file.c_str()).empty());
}

TEST(PagerServicesTest, NamesAndNumbersTheFileCannotHoldAreRefused) {
    const std::string file = Root("refused.ini");
    ASSERT_TRUE(WritePagerServices(file.c_str(), {{"Keep", "1", 1}}));
    const PagerService bad[] = {
        {"", "1", 1},          {"a]b", "1", 1},          {"[x", "1", 1},  {"x=y", "1", 1},
        {"x;y", "1", 1},       {"line\nbreak", "1", 1},  {" pad", "1", 1}, {CString('n', 41), "1", 1},
        {"ok", "1\r\n[Services]", 1}, {"ok", CString('9', 41), 1},
    };
    for (const PagerService& s : bad) {
        SCOPED_TRACE(static_cast<const char*>(s.name));
        EXPECT_FALSE(WritePagerServices(file.c_str(), {s}));
    }
    // The file is untouched by a refused write.
    auto out = ReadPagerServices(file.c_str());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "Keep");
    EXPECT_TRUE(IsPagerServiceName(CString('n', 40)));
}

TEST(PagerServicesTest, AHandWrittenFileIsReadWithinBounds) {
    const std::string file = Root("hand.ini");
    std::ofstream(file) << "[Services]\nGood=\nBad;Name=\n\n[Good]\nAccess=" << std::string(100, '5')
                        << "\nProtocol=x\n";
    auto out = ReadPagerServices(file.c_str());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "Good");
    EXPECT_EQ(out[0].access.GetLength(), PAGER_ACCESS_LIMIT);
    EXPECT_EQ(out[0].protocol, 0);
}

TEST(PagerServicesTest, TheFileLiesInTheInstallFolder) {
    EXPECT_TRUE(PagerServicesFile().IsEmpty() || PagerServicesFile().Find("pservice.ini") >= 0);
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", "Path", Root("install").c_str()));
    EXPECT_EQ(PagerServicesFile(), CString(Root("install/pservice.ini").c_str()));
}

}  // namespace
