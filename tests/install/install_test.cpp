// The installed tree and a consumer built against it alone (the fixtures
// of tests/install.cmake): the library directory holds exactly the two
// files, and programs linked through the CMake package or through
// pkg-config start both libraries.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;

TEST(Installed, LibraryDirectoryHoldsTheTwoFilesAndThePackageFiles)
{
    std::set<std::string> files, dirs;
    for (const auto &entry : fs::directory_iterator(VELMO_INSTALL_LIBDIR)) {
        if (entry.is_symlink())
            ADD_FAILURE() << "symbolic link " << entry.path();
        else if (entry.is_directory())
            dirs.insert(entry.path().filename());
        else
            files.insert(entry.path().filename());
    }
    EXPECT_EQ(files, (std::set<std::string>{"libvelosal.so", "libvelutil.so"}));
    EXPECT_EQ(dirs, (std::set<std::string>{"cmake", "pkgconfig"}));
}

class Consumer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    Child run(const std::string &program)
    {
        return runChild(std::string(VELMO_CONSUMER_DIR) + "/" + program, dir);
    }
    ScratchDir dir;
};

TEST_F(Consumer, ProgramLinkedThroughTheCMakePackageStartsBothQuietly)
{
    const Child child = run("program_cmake");
    EXPECT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(child.out + child.err, "");
}

TEST_F(Consumer, ProgramLinkedThroughPkgConfigStartsBothQuietly)
{
    const Child child = run("program_pkgconfig");
    EXPECT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(child.out + child.err, "");
}

}  // namespace
