// SPDX-License-Identifier: Apache-2.0
// A fresh directory under TMPDIR (or /tmp) for one test, removed with
// everything in it when the test ends.
#ifndef VELMO_TEST_SCRATCH_DIR_H
#define VELMO_TEST_SCRATCH_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Makes a uniquely named directory on construction and deletes its whole tree on destruction;
// path_ stays empty if creation failed, so check ok() before building paths.
class ScratchDir {
public:
    ScratchDir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                              "/velmo-test-XXXXXX";
        // mkdtemp overwrites the X's in place, so pattern then holds the real name.
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScratchDir()
    {
        // With an error_code, a failed removal is not thrown out of the destructor, which would
        // terminate the process.
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readWholeFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of this statement, so the text is flushed before
    // returning.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

#endif  // VELMO_TEST_SCRATCH_DIR_H
