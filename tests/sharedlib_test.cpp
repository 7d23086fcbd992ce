// SPDX-License-Identifier: Apache-2.0
// Shared library loading as a user of libvelosal.so sees it: which names
// are decorated, how bare names are mapped, loading with its error text,
// entry lookup, unloading and the path of the object holding an address.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logging_funcs.h"
#include "osal.h"
#include "support/scratch_dir.h"

namespace {

// Expected texts come from strerror at run time, so the tests do not depend on the wording of the
// C library.
std::string errorText(int error) { return std::strerror(error); }

// Cuts the path before its last '/', so "/opt/x/libfoo.so" gives "/opt/x".
std::string directoryOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// Asks the dynamic loader which object contains the address, then resolves links so that two paths
// to one file compare equal. The result is empty if no object holds the address or its path cannot
// be resolved.
std::string realPathOfObjectHolding(const void *address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0)
        return "";
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) != nullptr ? resolved : "";
}

// A name counts as decorated if it contains '/' or ':', or if it starts with "lib" and its last
// '.' begins ".so" in either case. Nothing is needed between the two parts, as "lib.so" shows.
TEST(SharedlibNames, DecoratedAreExactlyPathsAndLibDotSoNames)
{
    const struct {
        const char *name;
        bool decorated;
    } cases[] = {
        {"velutil", false},
        {"libvelutil.so", true},
        {"libvelutil.SO", true},
        {"libvelutil.So", true},
        {"libvelutil.so.1", false},     // versioned: the last '.' decides
        {"libvelutil", false},          // no '.'
        {"LIBvelutil.so", false},       // the prefix is case-sensitive
        {"velutil.so", false},
        {"li", false},
        {"lib", false},
        {"lib.so", true},
        {"./velutil", true},            // any '/' makes a path
        {"/opt/x/libfoo.so.1", true},
        {"c:foo", true},                // so does a ':'
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sharedlibIsDecoratedName(c.name), c.decorated) << '"' << c.name << '"';
}

// The seven extra bytes are "lib", ".so" and the closing NUL: "velutil" has 7 characters and needs
// a buffer of 14.
TEST(SharedlibNames, BareNameNeedsItsLengthPlusSeven)
{
    const std::string name = "velutil";
    std::vector<char> buf(name.size() + 7, 'x');
    EXPECT_EQ(sharedlibMapLibraryName(name.c_str(), buf.data(), buf.size()), OSAL_OK);
    EXPECT_STREQ(buf.data(), "libvelutil.so");

    // One byte too few, 13 here, must give an error and an empty string, not a shortened name that
    // could match another library.
    std::vector<char> shortBuf(name.size() + 6, 'x');
    EXPECT_EQ(sharedlibMapLibraryName(name.c_str(), shortBuf.data(), shortBuf.size()),
              OSAL_ERROR);
    EXPECT_STREQ(shortBuf.data(), "");

    // A versioned file name without a directory is bare and mapped whole.
    std::vector<char> versioned(64);
    EXPECT_EQ(sharedlibMapLibraryName("libfoo.so.1", versioned.data(), versioned.size()),
              OSAL_OK);
    EXPECT_STREQ(versioned.data(), "liblibfoo.so.1.so");
}

TEST(SharedlibNames, DecoratedNameIsCopiedAndCutToTheBuffer)
{
    const std::string name = "/opt/lib/libfoo.so";
    std::vector<char> exact(name.size() + 1, 'x');
    EXPECT_EQ(sharedlibMapLibraryName(name.c_str(), exact.data(), exact.size()), OSAL_OK);
    EXPECT_EQ(std::string(exact.data()), name);

    // The buffer is one byte larger than the size passed on, and that spare byte shows any write
    // past the end. Told 18 bytes for a name of 18 characters, the call keeps 17 and the NUL.
    std::vector<char> cut(name.size() + 1, 'x');
    EXPECT_EQ(sharedlibMapLibraryName(name.c_str(), cut.data(), name.size()), OSAL_ERROR);
    EXPECT_EQ(std::string(cut.data()), name.substr(0, name.size() - 1));
    EXPECT_EQ(cut[name.size()], 'x') << "wrote past the buffer";
}

TEST(SharedlibNames, ZeroSizeIsABadArgumentAndTouchesNothing)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    // Size 0 leaves no room even for a NUL, so both a bare and a decorated name are refused before
    // anything is written.
    EXPECT_EQ(sharedlibMapLibraryName("velutil", buf, 0), OSAL_BAD_ARGUMENT);
    EXPECT_EQ(sharedlibMapLibraryName("libx.so", buf, 0), OSAL_BAD_ARGUMENT);
    EXPECT_EQ(buf[0], 'x');
}

TEST(SharedlibLoad, BareNameIsFoundBesideLibvelosal)
{
    char err[256] = "untouched";
    void *handle = sharedlibLoadEx("velutil", err, sizeof err);
    ASSERT_NE(handle, nullptr) << err;
    EXPECT_STREQ(err, "untouched") << "a successful load leaves err_buf alone";

    void *entry = sharedlibFindEntry(handle, "velmo_util_snprintf");
    ASSERT_NE(entry, nullptr);
    // The directory is compared through the objects that hold the two functions, so the test needs
    // no knowledge of where the libraries are installed.
    EXPECT_EQ(directoryOf(realPathOfObjectHolding(entry)),
              directoryOf(realPathOfObjectHolding(reinterpret_cast<void *>(&sharedlibLoad))));
    sharedlibUnload(handle);
}

TEST(SharedlibLoad, AllThreeLoadsOpenTheSameLibrary)
{
    void *a = sharedlibLoad("velutil", nullptr, 0);
    void *b = sharedlibLoadEx("libvelutil.so", nullptr, 0);
    void *c = sharedlibSystemLoad("velutil", nullptr, 0);
    // Without this check three failed loads would pass as equal, all being null.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // The loader counts how often a library is opened, so three loads need three unloads even
    // though the handles are equal.
    sharedlibUnload(c);
    sharedlibUnload(b);
    sharedlibUnload(a);
}

TEST(SharedlibLoad, FailureGivesTheSystemTextOfTheReason)
{
    char err[256];
    EXPECT_EQ(sharedlibLoad("velmo-no-such-library", err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), errorText(ENOENT));
    EXPECT_EQ(errno, ENOENT) << "the reason stays in the last error";

    // A full path is used as given, without the mapping that a bare name gets, and must fail with
    // the same reason.
    EXPECT_EQ(sharedlibLoad("/nonexistent/dir/libx.so", err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), errorText(ENOENT));
}

TEST(SharedlibLoad, ErrorTextIsCutToTheCallersBuffer)
{
    // A buffer of one byte has room for the NUL alone.
    char one[1] = {'x'};
    EXPECT_EQ(sharedlibLoad("velmo-no-such-library", one, sizeof one), nullptr);
    EXPECT_EQ(one[0], '\0');

    char small[5];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(sharedlibLoad("velmo-no-such-library", small, sizeof small), nullptr);
    // Five bytes hold the first four characters of the reason and the NUL.
    EXPECT_EQ(std::string(small), errorText(ENOENT).substr(0, 4));

    // A caller that wants no text may pass a null buffer with size 0.
    EXPECT_EQ(sharedlibLoad("velmo-no-such-library", nullptr, 0), nullptr);
}

TEST(SharedlibLoad, StaleLastErrorDoesNotNameTheReason)
{
    // A file that exists but is no library: the loader may set no error
    // number at all, and then the text must be empty, not the text of
    // whatever the thread did before.
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    writeWholeFile(dir / "libnotelf.so", "this is not an ELF object\n");
    // Set right before the load, because creating the file may itself change errno. EPERM is a
    // reason this load would not give, so its text could come only from the stale value.
    errno = EPERM;
    char err[256];
    EXPECT_EQ(sharedlibLoad((dir / "libnotelf.so").c_str(), err, sizeof err), nullptr);
    EXPECT_NE(std::string(err), errorText(EPERM));
}

TEST(SharedlibLoad, NameOfAnyLengthIsHandled)
{
    for (size_t length : {size_t{255}, size_t{4096}, size_t{1} << 20}) {
        // Mapping adds six characters, so even the shortest name here grows from 255 to 261. The
        // test asks for a failure with some reason and leaves open which one.
        const std::string name(length, 'a');
        char err[256];
        EXPECT_EQ(sharedlibLoad(name.c_str(), err, sizeof err), nullptr) << length;
        EXPECT_NE(err[0], '\0') << length;
    }
}

TEST(SharedlibLoad, OutcomesAreLoggedAtDebugLevelOnly)
{
    testing::internal::CaptureStderr();
    // The handle is kept until the end of the test, so the later load of the same library finds it
    // already open and must be logged all the same.
    void *quiet = sharedlibLoad("velutil", nullptr, 0);
    sharedlibLoad("velmo-no-such-library", nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silent at the default level";

    _log_set_msglevel(nullptr, -1, MSG_DEBUG);  // every module of every table
    testing::internal::CaptureStderr();
    void *loud = sharedlibLoad("velutil", nullptr, 0);
    char err[256];
    sharedlibLoad("velmo-no-such-library", err, sizeof err);
    const std::string log = testing::internal::GetCapturedStderr();
    // The level goes back before the checks, so a failed expectation cannot leave debug output on
    // for the rest of the process.
    _log_set_msglevel(nullptr, -1, MSG_WARN);
    // The message shows the name as the caller gave it, not the mapped file name.
    EXPECT_NE(log.find("[DEBUG][osal   ] Loaded native library: velutil\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[DEBUG][osal   ] Failed to load native library: velmo-no-such-library: " +
                       errorText(ENOENT) + "\n"),
              std::string::npos)
        << log;
    sharedlibUnload(loud);
    sharedlibUnload(quiet);
}

TEST(SharedlibEntry, LookupIsConfinedToTheHandle)
{
    void *handle = sharedlibLoad("velutil", nullptr, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(sharedlibFindEntry(handle, "velmo_util_snprintf"), nullptr);
    EXPECT_EQ(sharedlibFindEntry(handle, "velmo_no_such_symbol"), nullptr);
    // No handle is no library: the process's global scope is not searched.
    EXPECT_EQ(sharedlibFindEntry(nullptr, "malloc"), nullptr);
    sharedlibUnload(handle);
    // Unloading a null handle must be harmless.
    sharedlibUnload(nullptr);
}

TEST(SharedlibPath, NeedsAFullPathBuffer)
{
    std::vector<char> buf(PATH_MAX, 'x');
    const void *member = reinterpret_cast<const void *>(&sharedlibLoad);
    // The size is checked against PATH_MAX and not against the real path: one byte less is refused
    // even if the path would fit, and the buffer stays as it was.
    EXPECT_EQ(sharedLibGetDLLPath(buf.data(), PATH_MAX - 1, member), OSAL_ERROR);
    EXPECT_EQ(buf[0], 'x');

    ASSERT_EQ(sharedLibGetDLLPath(buf.data(), PATH_MAX, member), OSAL_OK);
    const std::string path(buf.data());
    EXPECT_EQ(path, realPathOfObjectHolding(member));
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("/libvelosal.so"), std::string::npos) << path;
}

TEST(SharedlibPath, AddressOutsideEveryObjectFails)
{
    // An anonymous mapping is a valid address that belongs to no loaded object.
    void *anon = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anon, MAP_FAILED);
    std::vector<char> buf(PATH_MAX);
    // The buffer has the full size required, so the error can come only from the address.
    EXPECT_EQ(sharedLibGetDLLPath(buf.data(), buf.size(), anon), OSAL_ERROR);
    munmap(anon, 4096);
}

}  // namespace
