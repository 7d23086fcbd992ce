// SPDX-License-Identifier: Apache-2.0
// The installed tree and a consumer built against it alone (the fixtures
// of tests/install.cmake): the library directory holds exactly the two
// files, share/java the jar with its sources and Javadoc; programs linked through the CMake package or through pkg-config
// start both libraries; and a library of the runtime that only includes
// the two generated headers gets its log modules registered and its
// counter-frequency copies kept, however it comes into the process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "program_test.h"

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

// Callers write <velmo/NAME.h>: the include directory holds velmo/ alone,
// and velmo/ holds every header flat (their quoted includes of each other
// find them there), the generated version header among them.
TEST(Installed, HeadersAreFlatInTheirOwnDirectory)
{
    std::set<std::string> top, headers;
    for (const auto &entry : fs::directory_iterator(VELMO_INSTALL_INCLUDEDIR))
        top.insert(entry.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"velmo"}));
    for (const auto &entry : fs::directory_iterator(VELMO_INSTALL_INCLUDEDIR "/velmo")) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        headers.insert(entry.path().filename());
    }
    for (const char *name : {"osal.h", "osal_types_pd.h", "json.h", "stringutil_pd.h",
                             "velmo_version.h"})
        EXPECT_EQ(headers.count(name), 1u) << name;
}

// The license travels with the headers and sits in the documentation
// directory beside the changelog.
TEST(Installed, LicenseIsBesideTheHeadersAndInTheDocumentation)
{
    for (const char *path : {VELMO_INSTALL_INCLUDEDIR "/velmo/LICENSE",
                             VELMO_INSTALL_DOCDIR "/LICENSE", VELMO_INSTALL_DOCDIR "/CHANGELOG.md"})
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    std::ifstream license(VELMO_INSTALL_INCLUDEDIR "/velmo/LICENSE");
    const std::string text((std::istreambuf_iterator<char>(license)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Apache License"), std::string::npos);
    EXPECT_NE(text.find("Version 2.0, January 2004"), std::string::npos);
}

#ifdef VELMO_INSTALL_JAVADIR
// The names of the entries of the archive that end in suffix.
std::set<std::string> archiveEntries(const std::string &archive, const std::string &suffix)
{
    ScratchDir dir;
    const Child child = runChild(std::string(VELMO_JAR_TOOL) + " tf " + archive, dir);
    EXPECT_TRUE(child.exitedWith(0)) << child.err;
    std::set<std::string> entries;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() >= suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            entries.insert(line);
    return entries;
}

TEST(Installed, JavaDirectoryHoldsTheJarItsSourcesAndItsJavadoc)
{
    std::set<std::string> files;
    for (const auto &entry : fs::directory_iterator(VELMO_INSTALL_JAVADIR))
        files.insert(entry.path().filename());
    EXPECT_EQ(files,
              (std::set<std::string>{"velmo.jar", "velmo-sources.jar", "velmo-javadoc.jar"}));
    const std::string dir = VELMO_INSTALL_JAVADIR "/";
    EXPECT_EQ(archiveEntries(dir + "velmo.jar", ".class"),
              (std::set<std::string>{"norvane/velmo/log/NativeLogModule.class",
                                     "norvane/velmo/os/Process.class",
                                     "norvane/velmo/os/Timing.class"}));
    const std::set<std::string> sources = archiveEntries(dir + "velmo-sources.jar", ".java");
    for (const char *source : {"norvane/velmo/log/NativeLogModule.java",
                               "norvane/velmo/os/Process.java", "norvane/velmo/os/Timing.java"})
        EXPECT_EQ(sources.count(source), 1u) << source;
    const std::set<std::string> pages = archiveEntries(dir + "velmo-javadoc.jar", ".html");
    for (const char *page : {"index.html", "norvane/velmo/log/NativeLogModule.html",
                             "norvane/velmo/os/Process.html", "norvane/velmo/os/Timing.html"})
        EXPECT_EQ(pages.count(page), 1u) << page;
}
#endif

#ifdef VELMO_INSTALLED_REPORT
// The machine report runs from bin/, finding the libraries beside it.
TEST(Installed, ReportRunsFromTheInstalledTree)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const Child child = runChild(VELMO_INSTALLED_REPORT " --json", dir);
    EXPECT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(child.out.rfind("{\n  \"velmo_version\": ", 0), 0u) << child.out;
}
#endif

// What the installed package answers to find_package(Velmo WANTED).
std::string packageAnswer(const std::string &wanted)
{
    ScratchDir dir;
    const Child child = runChild(std::string(VELMO_CMAKE) +
                                     " -DVERSION_FILE=" VELMO_PACKAGE_VERSION_FILE
                                     " -DWANTED=" + wanted + " -P " VELMO_PACKAGE_VERSION_SCRIPT,
                                 dir);
    EXPECT_TRUE(child.exitedWith(0)) << child.err;
    return child.err.substr(0, child.err.find('\n'));
}

std::string version(int major, int minor, int patch = -1)
{
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    return patch < 0 ? text : text + "." + std::to_string(patch);
}

// While the major version is 0 a minor version may change the interface:
// a request accepts only its own minor version then, and from 1.0 on its
// own major version, never an older release than it names.
TEST(Installed, PackageAcceptsOnlyVersionsWithTheSameInterface)
{
    const int major = VELMO_MAJOR, minor = VELMO_MINOR, patch = VELMO_PATCH;
    EXPECT_EQ(packageAnswer(version(major, minor, patch)), "exact");
    EXPECT_EQ(packageAnswer(version(major, minor)), "compatible");
    EXPECT_EQ(packageAnswer(version(major, minor, patch + 1)), "incompatible");
    EXPECT_EQ(packageAnswer(version(major + 1, 0)), "incompatible");
    EXPECT_EQ(packageAnswer(version(major, minor + 1)), "incompatible");
    if (minor > 0) {
        const char *older = major == 0 ? "incompatible" : "compatible";
        EXPECT_EQ(packageAnswer(version(major, minor - 1)), older);
    }
}

class Consumer : public ProgramTest {
protected:
    Consumer() : ProgramTest(VELMO_CONSUMER_DIR "/") {}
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

// What the consumer probe reports for a library that is registered: its
// two modules listed at their build-time settings beside those of both
// libraries, its WARN and INFO lines decorated (and its INFO line in the
// WARN module left out), a level set for every module and a configuration
// string naming its module by alias reaching its modules, and its copies
// equal to libvelosal's.
void expectRegisteredConsumer(const Child &child)
{
    ASSERT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.out << child.err;
    EXPECT_NE(child.out.find("\tbilling (payments): level=INFO, decorations=3, sanity=CHECK\n"
                             "\tcpuid: level=WARN, decorations=3, sanity=NONE\n"
                             "\tcpuinfo: level=WARN, decorations=3, sanity=NONE\n"
                             "\torders: level=WARN, decorations=3, sanity=NONE\n"
                             "\tosal: level=WARN, decorations=3, sanity=NONE\n"),
              std::string::npos)
        << child.out;
    EXPECT_EQ(child.err, "[WARN ][orders ] orders at WARN\n"
                         "[INFO ][billing] billing at INFO\n"
                         "[DEBUG][orders ] orders at DEBUG\n"
                         "[ERROR][billing] billing at ERROR\n");
    const std::string osal = lineStartingWith(child.out, "frequency osal: ");
    EXPECT_NE(osal, "");
    EXPECT_NE(osal.rfind("0 ", 0), 0u) << "libvelosal's clocks are started";
    EXPECT_EQ(lineStartingWith(child.out, "frequency copy: "), osal) << child.out;
    EXPECT_EQ(lineStartingWith(child.out, "frequency seen: "), osal) << child.out;
}

class ConsumerLibrary : public Consumer, public ::testing::WithParamInterface<const char *> {
protected:
    std::string library() const
    {
        return std::string(VELMO_CONSUMER_DIR) + "/libvelmo_consumer_" + GetParam() + ".so";
    }
};

TEST_P(ConsumerLibrary, IsRegisteredInEveryLoadOrder)
{
    const std::vector<std::string> orders = {"osal util consumer", "util consumer", "consumer",
                                             "consumer osal util", "osal consumer"};
    for (const std::string &order : orders) {
        SCOPED_TRACE(order);
        expectRegisteredConsumer(run("consumer_probe " VELMO_INSTALL_LIBDIR " " + library() +
                                     " " + order));
    }
}

// A decoration list kept before the consumer came reaches its modules when
// it registers.
TEST_P(ConsumerLibrary, GetsTheDecorationsKeptBeforeItCame)
{
    const Child child = run("consumer_probe " VELMO_INSTALL_LIBDIR " " + library() +
                            " osal util decorate consumer");
    ASSERT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.out << child.err;
    EXPECT_NE(child.out.find("\tbilling (payments): level=INFO, decorations=1, sanity=CHECK\n"),
              std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find("\torders: level=WARN, decorations=1, sanity=NONE\n"),
              std::string::npos)
        << child.out;
    EXPECT_EQ(child.err, "[WARN ] orders at WARN\n"
                         "[INFO ] billing at INFO\n"
                         "[DEBUG] orders at DEBUG\n"
                         "[ERROR] billing at ERROR\n");
}

TEST_P(ConsumerLibrary, IsRegisteredInAProgramLinkedAgainstIt)
{
    expectRegisteredConsumer(run(std::string("consumer_linked_") + GetParam()));
}

// As C linked against libvelosal alone, and as C++ linked against both
// with -Bsymbolic.
INSTANTIATE_TEST_SUITE_P(Builds, ConsumerLibrary, ::testing::Values("c", "cxx"));

}  // namespace
