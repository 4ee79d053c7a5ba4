#pragma once
// Local folder trees for transfer tests: one made of files with awkward names, and the
// whole content of a tree for a byte-for-byte comparison.

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <map>
#include <string>

namespace tq::test {

// A tree of count files in nested folders, with an empty folder, blanks and UTF-8 names.
inline void MakeTree(const std::string& root, int count) {
    namespace fs = std::filesystem;
    const char* folders[] = {"", "a", "a/b c", "a/b c/深", "数据", "x y/z"};
    fs::create_directories(root + "/empty folder");
    for (int i = 0; i < count; ++i) {
        const std::string dir = root + (*folders[i % 6] ? "/" + std::string(folders[i % 6]) : "");
        fs::create_directories(dir);
        const std::string name = i % 7 == 0 ? "文件 " + std::to_string(i) + ".txt" : "f" + std::to_string(i) + ".bin";
        WriteFile(dir + "/" + name, PatternBytes(size_t(i * 97 % 5000 + (i % 13 == 0 ? 0 : 1)), uint32_t(i)));
    }
}

// Relative path -> content ("/" for a folder) of everything below root.
inline std::map<std::string, std::string> TreeOf(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        m[rel] = e.is_directory() ? std::string("/") : ReadFile(e.path().string());
    }
    return m;
}

} // namespace tq::test
