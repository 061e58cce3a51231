// Building and reading the wire property lists in tests, and listing folders.
#pragma once

#include <LinkTypes.h>

#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace hosttest {

// A property list owned by the test.
class Props {
public:
    Props& Long(ULONG tag, LONG l) {
        tagSData d{};
        d.ulTag = tag;
        d.value.l = l;
        m_data.push_back(d);
        return *this;
    }
    Props& Str(ULONG tag, const std::string& s) {
        // Each string sits in its own heap object, because moving a short std::string when the
        // vector grows would change the address that sz already holds.
        m_strings.push_back(std::make_unique<std::string>(s));
        tagSData d{};
        d.ulTag = tag;
        d.value.sz = m_strings.back()->data();
        m_data.push_back(d);
        return *this;
    }
    Props& Time(ULONG tag, ULONGLONG ft) {
        tagSData d{};
        d.ulTag = tag;
        // The 64-bit time is split for FILETIME: 0x0000000100000002 gives low part 2 and high part
        // 1.
        d.value.ft.dwLowDateTime = (DWORD)ft;
        d.value.ft.dwHighDateTime = (DWORD)(ft >> 32);
        m_data.push_back(d);
        return *this;
    }
    Props& Bin(ULONG tag, const std::vector<BYTE>& b) {
        m_bins.push_back(std::make_unique<std::vector<BYTE>>(b));
        tagSData d{};
        d.ulTag = tag;
        d.value.bin.cb = (ULONG)b.size();
        // An empty vector goes in as cb 0 with a null pointer.
        d.value.bin.lpb = m_bins.back()->empty() ? nullptr : m_bins.back()->data();
        m_data.push_back(d);
        return *this;
    }
    // Rebuilds the contiguous wire block from the collected entries at each call. The block points
    // into the strings and bins held here, so use it only while this object lives and before the
    // next Get.
    tagSDataArray* Get() {
        m_buf.assign(SizeOfDataArray((ULONG)m_data.size()), 0);
        auto* p = reinterpret_cast<tagSDataArray*>(m_buf.data());
        p->cElements = (ULONG)m_data.size();
        for (size_t i = 0; i < m_data.size(); ++i) p->adata[i] = m_data[i];
        return p;
    }

private:
    std::vector<tagSData> m_data;
    std::vector<std::unique_ptr<std::string>> m_strings;
    std::vector<std::unique_ptr<std::vector<BYTE>>> m_bins;
    std::vector<BYTE> m_buf;
};

class Tags {
public:
    Tags(std::initializer_list<ULONG> tags) : m_buf(SizeOfTagArray((ULONG)tags.size())) {
        auto* p = Get();
        p->cElements = (ULONG)tags.size();
        ULONG i = 0;
        for (ULONG t : tags) p->aulTags[i++] = t;
    }
    tagSTagArray* Get() { return reinterpret_cast<tagSTagArray*>(m_buf.data()); }

private:
    std::vector<BYTE> m_buf;
};

inline std::vector<std::string> Names(const tagSStringArray* p) {
    // A null list gives no names; a null entry gives an empty one, so positions are kept.
    std::vector<std::string> v;
    if (p)
        for (ULONG i = 0; i < p->cElements; ++i) v.push_back(p->asz[i] ? p->asz[i] : "");
    return v;
}

inline std::vector<BYTE> Pattern(size_t n, BYTE seed = 1) {
    std::vector<BYTE> v(n);
    // The step of 7 is odd, so all 256 byte values occur before the pattern repeats. With seed 1
    // the bytes run 1, 8, 15, 22, and at index 37 the sum 260 wraps to 4.
    for (size_t i = 0; i < n; ++i) v[i] = (BYTE)(seed + i * 7);
    return v;
}

// The names in a folder (without "." and "..") that end in `suffix`.
inline std::vector<std::string> DirNames(const std::string& dir, const std::string& suffix = "") {
    // A folder that cannot be opened gives an empty result. Names come in readdir's order, which
    // is not sorted.
    std::vector<std::string> v;
    DIR* d = opendir(dir.c_str());
    while (d) {
        dirent* e = readdir(d);
        if (!e) break;
        std::string s = e->d_name;
        if (s == "." || s == "..") continue;
        if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), std::string::npos, suffix) == 0)
            v.push_back(s);
    }
    if (d) closedir(d);
    return v;
}

}  // namespace hosttest
