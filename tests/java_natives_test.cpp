// SPDX-License-Identifier: Apache-2.0
// The Java natives of libvelutil in a real Java VM, through the classes of
// velmo.jar: a probe program (tests/java) runs one scenario per VM, under
// -Xcheck:jni, with the library directory as java.library.path (the jar's
// classes load libvelutil from there themselves). A run passes when the VM
// exits with 0, prints what the scenario expects, and the checked JNI
// reports nothing: no warning, no fatal error.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

#ifdef VELMO_JAVA

// What one run of the probe printed: the "key: value" lines of standard
// output, and standard error cut into the sections that each "-- <name>"
// line starts.
struct ProbeRun {
    // The raw result: expectClean searches both streams whole, while values and sections hold the
    // same text parsed.
    Child child;
    // Filled by assignment, so a key printed twice keeps its later value.
    std::map<std::string, std::string> values;
    // Standard error before the first marker line is stored under the empty name.
    std::map<std::string, std::string> sections;

    // "(missing)" keeps a line that was never printed apart from one with an empty value, so a
    // test that expects "" fails when the probe did not get that far.
    std::string value(const std::string &key) const
    {
        auto it = values.find(key);
        return it == values.end() ? "(missing)" : it->second;
    }
    // As with value(), a section that was opened but stayed empty gives "", and one that was never
    // opened gives "(missing)".
    std::string section(const std::string &name) const
    {
        auto it = sections.find(name);
        return it == sections.end() ? "(missing)" : it->second;
    }
};

// The VM with the jar last on the class path and the library directory as
// the only library path, running main with arguments.
Child runJava(const std::string &classPath, const std::string &main,
              const std::string &arguments)
{
    ScratchDir dir;
    return runChild(std::string(VELMO_JAVA) + " -Xcheck:jni -Xshare:auto -cp " + classPath +
                        ":" VELMO_JAR " -Djava.library.path=" VELMO_LIB_DIR " " + main + " " +
                        arguments,
                    dir);
}

ProbeRun runProbe(const std::string &scenario, const std::string &arguments = "",
                  const std::string &classPath = VELMO_JAVA_CLASSES)
{
    ProbeRun run;
    run.child = runJava(classPath, "norvane.velmo.test.NativesProbe",
                        VELMO_JAVA_TEST_NATIVES " '" + scenario + "' " + arguments);
    std::istringstream out(run.child.out);
    for (std::string line; std::getline(out, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            run.values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    std::istringstream err(run.child.err);
    std::string current;
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("-- ", 0) == 0) {
            current = line.substr(3);
            run.sections[current];
        } else {
            run.sections[current] += line + "\n";
        }
    }
    return run;
}

// Exit 0 and not a word from the checked JNI.
void expectClean(const ProbeRun &run)
{
    EXPECT_TRUE(run.child.exitedWith(0)) << run.child.out << run.child.err;
    // The log's own lines begin with "[WARN ]", which does not contain "WARNING", so a test may
    // expect log warnings and still pass here.
    for (const std::string *text : {&run.child.out, &run.child.err}) {
        EXPECT_EQ(text->find("WARNING"), std::string::npos) << *text;
        EXPECT_EQ(text->find("FATAL ERROR"), std::string::npos) << *text;
    }
}

// The three padded digits make text order equal number order (bulk009 before bulk010), and "bulk"
// sorts before "cpuid". The trailing comma lets callers append the remaining names directly.
std::string bulkNames()
{
    std::string names;
    for (int i = 0; i < 100; i++) {
        // "bulk000," takes 8 characters and a terminator, 9 of the 16 bytes.
        char name[16];
        snprintf(name, sizeof name, "bulk%03d,", i);
        names += name;
    }
    return names;
}

TEST(JavaLogModule, NamesAreSortedAndEachListedOnce)
{
    const struct {
        std::string libraries, names;
    } cases[] = {
        {"", "cpuid,cpuinfo,osal,timing,util"},
        // Its "osal" follows libvelosal's: one name, and "util" stays.
        {VELMO_JAVA_LINKED_LOG, "cpuid,cpuinfo,javaextra,osal,timing,util"},
        // More names than local references a native may hold unasked.
        {VELMO_JAVA_HUNDRED_LOG, bulkNames() + "cpuid,cpuinfo,osal,timing,util"},
        {std::string(VELMO_JAVA_HUNDRED_LOG " ") + VELMO_JAVA_LINKED_LOG,
         bulkNames() + "cpuid,cpuinfo,javaextra,osal,timing,util"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.libraries);
        // A new VM for each case, so libraries loaded for one row cannot show up in the names of
        // the next.
        const ProbeRun run = runProbe("names", c.libraries);
        expectClean(run);
        EXPECT_EQ(run.value("names"), c.names);
    }
}

TEST(JavaLogModule, InitIDsAgainKeepsTheNativesWorking)
{
    const ProbeRun run = runProbe("repeated set-up");
    expectClean(run);
    EXPECT_EQ(run.value("names"), "cpuid,cpuinfo,osal,timing,util");
    EXPECT_EQ(run.value("util"), "util");
    EXPECT_EQ(run.child.err, "");
}

// Round 0 is before any initIDs, rounds 1 and 2 after a failed one each.
TEST(JavaLogModule, NativesRefuseUntilInitIDsHasSucceeded)
{
    const ProbeRun run =
        runProbe("failed set-up", "", VELMO_JAVA_ALT_CLASSES ":" VELMO_JAVA_CLASSES);
    expectClean(run);
    const std::string notSetUp =
        "java.lang.IllegalStateException: NativeLogModule.initIDs has not succeeded";
    for (const char *round : {"0", "1", "2"}) {
        const std::string n = std::string(" ") + round;
        if (n != " 0") {
            EXPECT_EQ(run.value("initIDs" + n).rfind("java.lang.NoSuchMethodError: ", 0), 0u)
                << run.value("initIDs" + n);
        }
        EXPECT_EQ(run.value("getModuleNames0" + n), notSetUp);
        EXPECT_EQ(run.value("getModule0" + n), notSetUp);
        EXPECT_EQ(run.value("output" + n), notSetUp);
    }
}

TEST(JavaLogModule, GetModuleFindsNamesAndAliasesButNotDeprecatedNames)
{
    const ProbeRun run = runProbe("lookup", std::string(VELMO_JAVA_LINKED_LOG) +
                                                " util osal javaextra jx nosuch javaold "
                                                "javagone null");
    expectClean(run);
    const std::string noSuch = "java.lang.IllegalArgumentException: no such logmodule";
    // One string serves both the name and the alias "jx", since either must lead to the same
    // module.
    const std::string extra = "javaextra|jx level=3 sanity=2 defaults=2,0 capacity=4,4 native=3";
    // "javaold" names javaextra as its replacement and "javagone" has none; the lookup refuses
    // both alike.
    const std::map<std::string, std::string> expected = {
        {"util", "util level=2 sanity=0 defaults=2,0 capacity=4,4 native=2"},
        // The newest module of the name: the linked one, at osal's levels.
        {"osal", "osal level=2 sanity=0 defaults=2,0 capacity=4,4 native=2"},
        {"javaextra", extra},
        {"jx", extra},
        {"nosuch", noSuch},
        {"javaold", noSuch},
        {"javagone", noSuch},
        {"null", "java.lang.NullPointerException: "},
    };
    for (const auto &[name, result] : expected)
        EXPECT_EQ(run.value("lookup " + name), result) << name;
}

// Java and native log sites test the same level: a level set on either
// side decides for both, and the Java log methods print only what it lets
// through.
TEST(JavaLogModule, LevelIsTheOneNativeLogSitesRead)
{
    const ProbeRun run = runProbe("levels");
    expectClean(run);
    EXPECT_EQ(run.value("level"), "2");
    EXPECT_EQ(run.value("debug enabled before"), "false");
    EXPECT_EQ(run.value("native printed before"), "false");
    EXPECT_EQ(run.value("made before"), "(missing)") << "the text is made only when printed";
    EXPECT_EQ(run.section("before"), "");
    EXPECT_EQ(run.value("native level"), "4");
    EXPECT_EQ(run.value("debug enabled after"), "true");
    EXPECT_EQ(run.value("native printed after"), "true");
    EXPECT_EQ(run.section("after"), "[DEBUG][util   ] native debug\n"
                                    "[DEBUG][util   ] java debug\n"
                                    "[DEBUG][util   ] java made\n");
    EXPECT_EQ(run.value("trace enabled"), "false");
    EXPECT_EQ(run.value("level set natively"), "1");
    EXPECT_EQ(run.section("set natively"), "[ERROR][util   ] java error\n");
    EXPECT_EQ(run.value("sanity"), "3");
    EXPECT_EQ(run.value("native sanity"), "3");
    const std::string refused = "java.lang.IllegalArgumentException: no such ";
    EXPECT_EQ(run.value("setLevel -1"), refused + "loglevel: -1");
    EXPECT_EQ(run.value("setLevel 6"), refused + "loglevel: 6");
    EXPECT_EQ(run.value("setLevel -2147483648"), refused + "loglevel: -2147483648");
    EXPECT_EQ(run.value("setSanityLevel -1"), refused + "sanity level: -1");
    EXPECT_EQ(run.value("setSanityLevel 5"), refused + "sanity level: 5");
    EXPECT_EQ(run.value("level after refusals"), "1,3");
    EXPECT_EQ(run.value("level outside"), "77,-5");
    EXPECT_EQ(run.section("outside the levels"),
              "\tutil: level=?, decorations=3, sanity=?\n[WARN ][util   ] still printed\n");
}

TEST(JavaLogModule, OutputPrintsTextAsGivenAndRefusesWhatItCannotPrint)
{
    const ProbeRun run = runProbe("output");
    expectClean(run);
    const std::string warn = "[WARN ][util   ] ";
    const std::string replacement = "\xef\xbf\xbd";
    // One character in four bytes of standard UTF-8. JNI's modified UTF-8 would spell it as two
    // surrogates of three bytes each, so the text cannot be passed on in that form.
    const std::string smile = "\xf0\x9f\x98\x80";
    // The text of a line has room for 1022 bytes. 1018 letters and the four-byte smile fill it
    // exactly; after 1019 letters the smile would need 1023, so it is left out whole instead of
    // being split.
    const struct {
        const char *name;
        std::string outcome, line;
    } printed[] = {
        {"percent", "ok", warn + "%d and %s stay as they are\n"},
        {"long", "ok", "[INFO ][util   ] " + std::string(1022, 'a') + "\n"},
        {"newline", "ok", warn + "ends in a newline\n"},
        {"supplementary", "ok",
         warn + "smile " + smile + " e\xcc\x81 \xc3\xa9 \xe2\x82\xac\n"},
        {"fits exactly", "ok", warn + std::string(1018, 'b') + smile + "\n"},
        {"cut at a character", "ok", warn + std::string(1019, 'b') + "\n"},
        {"unpaired", "ok",
         warn + "lone " + replacement + " and " + replacement + ", nul " + replacement +
             " end\n"},
        {"quiet", "ok", "[QUIET][util   ] level zero\n"},
        {"trace", "ok", "[TRACE][util   ] level five\n"},
    };
    for (const auto &c : printed) {
        EXPECT_EQ(run.value(c.name), c.outcome) << c.name;
        EXPECT_EQ(run.section(c.name), c.line) << c.name;
    }
    const std::string badLevel = "java.lang.IllegalArgumentException: no such loglevel";
    const std::string badModule = "java.lang.IllegalArgumentException: no such logmodule";
    // Levels 0 and 5 are printed above, so -1 and 6 are the nearest values outside the range. A
    // handle is a module's address as a number, which moduleAt casts straight back, so a wrong one
    // has to be recognised before it is read through.
    const struct {
        const char *name;
        std::string outcome;
    } refused[] = {
        {"null", "java.lang.NullPointerException: "},
        {"level -1", badLevel},
        {"level 6", badLevel},
        {"level max", badLevel},
        {"level min", badLevel},
        {"handle 0", badModule},
        {"handle +1", badModule},
        {"handle -1", badModule},
        {"handle far", badModule},
        {"handle past the table", badModule},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(run.value(c.name), c.outcome) << c.name;
        // A refused call must leave no partial line behind.
        EXPECT_EQ(run.section(c.name), "") << c.name;
    }
}

TEST(JavaLogModule, ListingsWhileALibraryRegistersAreWholeAndSorted)
{
    const ProbeRun run = runProbe("concurrent", VELMO_JAVA_HUNDRED_LOG);
    expectClean(run);
    EXPECT_EQ(run.value("faults"), "0");
    // Five names before the library registers and 105 after its hundred are added. A size in
    // between would mean that a listing saw half of a registration.
    EXPECT_EQ(run.value("sizes"), "[5, 105]");
}

TEST(JavaProcess, GetpidIsTheProcessIdOfTheVm)
{
    const ProbeRun run = runProbe("process");
    expectClean(run);
    // The Java native is checked against two independent sources: the VM's ProcessHandle and
    // osGetProcessID called from C++.
    EXPECT_EQ(run.value("getpid"), run.value("ProcessHandle"));
    EXPECT_EQ(run.value("getpid"), run.value("native"));
}

// Counter time as Java reads it: the frequency init returns is the native
// one, and ticks converted with it keep pace with System.nanoTime.
void expectCounterTime(const ProbeRun &run)
{
    EXPECT_EQ(run.value("init"), run.value("native"));
    EXPECT_NE(run.value("init"), "0");
    EXPECT_EQ(run.value("counter interval within 5%"), "true");
    EXPECT_EQ(run.value("same counter"), "true");
}

// A program that no runtime prepared calls init before any update: quiet
// at the default levels, a note in module "timing" at INFO.
TEST(JavaTiming, InitBeforeTheFrequencyUpdateSaysSoInModuleTimingAtInfo)
{
    const ProbeRun quiet = runProbe("timing", "early");
    expectClean(quiet);
    expectCounterTime(quiet);
    EXPECT_EQ(quiet.section("init"), "");

    const ProbeRun run = runProbe("timing", "early-info");
    expectClean(run);
    expectCounterTime(run);
    EXPECT_EQ(run.section("init"), "[INFO ][timing ] Timing.init before the counter frequency "
                                   "update completed: " +
                                       run.value("native") + "hz may still change\n");
}

TEST(JavaTiming, InitAfterTheFrequencyUpdateReturnsTheFinalFrequencySilently)
{
    // With fast time asked for (kept or refused, as this machine allows),
    // and with the platform clock, whose ticks are nanoseconds.
    for (const char *when : {"fast", "platform"}) {
        SCOPED_TRACE(when);
        const ProbeRun run = runProbe("timing", when);
        expectClean(run);
        EXPECT_EQ(run.value("update"), "0");
        expectCounterTime(run);
        EXPECT_EQ(run.section("init"), "");
        if (std::string(when) == "platform") {
            EXPECT_EQ(run.value("init"), "1000000000");
        }
    }
}

// A user's program with velmo.jar and the library directory alone: each
// class loads libvelutil and binds its natives by itself.
TEST(JavaPlainProgram, EachClassBindsItsNativesWithOnlyTheLibraryPath)
{
    const struct {
        const char *use;
        std::string out, err;
    } cases[] = {
        {"log", "modules: cpuid,cpuinfo,osal,timing,util\n", "[WARN ][util   ] printed from Java\n"},
        {"process", "pid is the VM's: true\n", ""},
        {"timing", "frequency: positive\ncounter: forward\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.use);
        const Child child = runJava(VELMO_JAVA_PLAIN_CLASSES, "PlainProgram", c.use);
        EXPECT_TRUE(child.exitedWith(0)) << child.out << child.err;
        EXPECT_EQ(child.out, c.out);
        EXPECT_EQ(child.err, c.err);
    }
}

#else
TEST(JavaNatives, NeedsTheJar) { GTEST_SKIP() << "no velmo.jar (no JDK), or a thread-sanitized build"; }
#endif

}  // namespace
