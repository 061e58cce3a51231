// A stand-in for the converters in the tests: started as "dcxmaker" or
// "faxrender" from a test's install folder (its current folder), it records
// its arguments in calls.txt and its list or field file in input.bin, then
// writes a one-page DCX (1728 x 100, a bar of ink across line 10). Files in the current folder steer it: fake.exit
// holds the exit code to give; fake.waitfor names a file to wait for first
// (at most 20 s, then exit 3).
#include "dcx.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    const bool fax = name == "faxrender";
    const int inputArg = fax ? 3 : 1, outputArg = fax ? 5 : 2;

    {
        std::ofstream calls("calls.txt", std::ios::app);
        calls << "argc=" << argc << "\n";
        for (int i = 0; i < argc; ++i) calls << "[" << argv[i] << "]\n";
        if (argc > outputArg) {
            struct stat st {};
            bool empty = stat(argv[outputArg], &st) == 0 && st.st_size == 0;
            calls << "output-empty=" << empty << "\n";
        }
    }
    if (argc > inputArg && std::strcmp(argv[inputArg], "NULL") != 0) {
        std::ofstream("input.bin", std::ios::binary) << Slurp(argv[inputArg]);
    }
    if (Exists("fake.waitfor")) {
        std::string target = Slurp("fake.waitfor");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Exists(target)) {
            if (std::chrono::steady_clock::now() > until) return 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (argc > outputArg) {
        ntxdcx::Page page(ntxdcx::kFaxWidth, 100);
        for (int x = 0; x < page.width; ++x) page.setInk(x, 10, true);
        std::string why;
        if (!ntxdcx::WriteDcxFile(argv[outputArg], {page}, &why)) return 4;
    }
    if (Exists("fake.exit")) return std::atoi(Slurp("fake.exit").c_str());
    return 0;
}
