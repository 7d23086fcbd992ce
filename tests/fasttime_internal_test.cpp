// SPDX-License-Identifier: Apache-2.0
// Fast time through its seams: the frequency update's decision as a
// function of its inputs (each row in a process of its own, since the
// update happens once per process), the calibration and the measurements
// with clocks of the test's own, and the "cpu MHz" reader.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scratch_dir.h"
#include "sysinfo_internal.h"
#include "timing_internal.h"

namespace {

// ---- Clocks and answers of the test's own ---------------------------------

struct Fake {
    // The counter starts at 1000000 ticks and the platform nanoseconds at 5000, unrelated origins,
    // so only differences between two readings of a clock carry meaning. The fields are shared by
    // the fake functions below, and a test steers the library by changing them between calls.
    ProcessorTime tsc = 1000000;
    nanotime nanos = 5000;
    countertime platform = 0;
    counterfreq platformHz = 1000000000;
    ProcessorTime tscStep = 0;       // added by every counter reading
    countertime platformStep = 0;    // added by every platform reading
    bool hypervisor = false;
    bool trusted = true;
    std::vector<double> calibrations = {3e9};  // answered in turn; the last repeats
    size_t calibrated = 0;
    ProcessorTime processorHz = 0;
    int hypervisorAsked = 0;
} fake;

ProcessorTime fakeTsc()
{
    // The value before the step is returned, so the first reading after a test sets tsc is exactly
    // that value. With a step of 0 the counter stands still until the test moves it by hand.
    const ProcessorTime now = fake.tsc;
    fake.tsc += fake.tscStep;
    return now;
}
countertime fakePlatform()
{
    const countertime now = fake.platform;
    fake.platform += fake.platformStep;
    return now;
}
counterfreq fakePlatformHz() { return fake.platformHz; }
nanotime fakeNanos() { return fake.nanos; }
bool fakeHypervisor()
{
    fake.hypervisorAsked++;
    return fake.hypervisor;
}
const char *fakeHypervisorName() { return "KVM"; }
bool fakeSupport(bool *defaultEnabled)
{
    *defaultEnabled = fake.trusted;
    // Support is reported regardless of the model. Whether the model is trusted travels separately
    // through defaultEnabled, so a row with trusted false still has a counter that can be forced
    // on.
    return true;
}
double fakeCalibrate()
{
    // The index stops at the last entry: with {3e9, 3.1e9} the calls give entries 0, 1, 1 and so
    // on. The list must hold at least one value, because size() - 1 of an empty vector wraps round
    // to a huge index.
    const size_t i = std::min(fake.calibrated++, fake.calibrations.size() - 1);
    return fake.calibrations[i];
}
ProcessorTime fakeProcessorHz() { return fake.processorHz; }

// Installs the functions only. The values in fake stay as they are, including the count of
// calibrations already answered, so inputs are set separately by the test.
void useFakes()
{
    // The initialisers are matched by position, so their order has to follow the members of
    // fastTimeSources. Tests that need another clock replace a single member after this call.
    fastTimeSources = {fakeTsc,     fakePlatform,       fakePlatformHz,
                       fakeNanos,   fakeHypervisor,     fakeHypervisorName,
                       fakeSupport, fakeCalibrate,      fakeProcessorHz};
}

// A library's pair of copies, registered for the whole process.
counterfreq copyFrequency = 0;
// Nanoseconds per tick cannot be negative, so a multiplier the library never wrote is told from a
// current one.
double copyMultiplier = -1.0;

void expectCopiesCurrent()
{
    EXPECT_EQ(copyFrequency, timingiCounterFrequency());
    EXPECT_EQ(copyMultiplier, timingiCounterToNanoMultiplier());
    // Ties the two halves of the pair together: a new frequency next to the multiplier of the
    // former one fails here. The doubles are compared exactly, so the library has to derive its
    // multiplier by the same arithmetic as timingiNanosPerTick.
    EXPECT_EQ(copyMultiplier, timingiNanosPerTick(copyFrequency));
}

// ---- The update's decision ------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr nanotime kSecond = 1000000000;
// More seconds than a day has, so the drift limit does not decide a row that leaves it alone. The
// one percent rows, for instance, drift by about 864 seconds a day.
constexpr nanotime kLargeLimit = 1000000 * kSecond;

struct Decision {
    const char *name;
    // Inputs.
    bool useFastTimer = true, forceUsage = false;
    nanotime maxDriftPerDay = kLargeLimit;
    bool hypervisor = false, trusted = true;
    std::vector<double> calibrations = {3e9};  // at load, then the forced one
    // A value other than the calibration in force creates drift. Calibrated at 3e9 but running at
    // 3.03e9, the counter gains 10 ms on the platform clock in each second.
    double trueHz = 3e9;                        // how fast the counter really runs
    // Compared with the calibrated frequency by the update: the rows that put 2.9 GHz here against
    // a 3 GHz calibration expect the power-saving note, and a correction as well if the drift is
    // large.
    ProcessorTime processorHz = 3000000000;
    nanotime elapsed = kSecond;                 // platform time since load
    counterfreq platformHz = 1000000000;
    // Outcome.
    osalError result = OSAL_OK;
    bool fast = true;
    double frequency = 3e9;  // the counter frequency afterwards, within 100 Hz
    std::vector<std::string> printed = {};
    std::vector<std::string> notPrinted = {};
};

// GoogleTest finds this overload by its name and argument type, and prints the row's name instead
// of the raw bytes of the struct.
void PrintTo(const Decision &d, std::ostream *os) { *os << d.name; }

class UpdateDecision : public ::testing::TestWithParam<Decision> {};

// Plays one process life per row: load with the first calibration, let time pass, update once,
// then compare the outcome. The fakes and inputs must be in place before timingiRestartFastTime,
// which already calibrates. The copies are registered before it too, so they have to follow both
// the restart and the update.
TEST_P(UpdateDecision, Table)
{
    const Decision &d = GetParam();
    useFakes();
    fake.hypervisor = d.hypervisor;
    fake.trusted = d.trusted;
    fake.calibrations = d.calibrations;
    fake.processorHz = d.processorHz;
    fake.platformHz = d.platformHz;
    _timing_get_vars(&copyFrequency, &copyMultiplier);
    timingiRestartFastTime();
    expectCopiesCurrent();

    // Time passes: the platform clock by elapsed, the counter at its true
    // rate.
    fake.nanos += d.elapsed;
    // Ticks are nanoseconds times hertz over 1e9: one second at 2.97e9 Hz adds 2970000000 ticks.
    // With elapsed 0 neither clock moves, which leaves the update no interval to judge drift by.
    fake.tsc += static_cast<ProcessorTime>(static_cast<double>(d.elapsed) * d.trueHz / 1e9);

    // Capturing begins after the restart, so the texts checked below come from the update and not
    // from the calibration at load.
    log_capture::start(DBG_TIMING, MSG_TRACE);
    EXPECT_EQ(timingUpdateFrequency(d.useFastTimer, d.forceUsage, d.maxDriftPerDay), d.result);
    EXPECT_EQ(timingGetFastTimeEnabled(), d.fast);
    EXPECT_NEAR(static_cast<double>(timingiCounterFrequency()), d.frequency, 100.0);
    expectCopiesCurrent();
    for (const std::string &text : d.printed)
        EXPECT_TRUE(log_capture::printedPart(text)) << "missing: " << text;
    for (const std::string &text : d.notPrinted)
        EXPECT_FALSE(log_capture::printedPart(text)) << "unexpected: " << text;

    // The update is final once it succeeded: a second call changes and
    // prints nothing.
    if (d.result == OSAL_OK) {
        const counterfreq frequency = timingiCounterFrequency();
        log_capture::start(DBG_TIMING, MSG_TRACE);
        // Both flags are inverted and the limit is 0, so a second update that did run would be
        // likely to choose another source or print something. A refused one leaves the frequency,
        // the source and the log as they were.
        EXPECT_EQ(timingUpdateFrequency(!d.useFastTimer, !d.forceUsage, 0), OSAL_ERROR);
        EXPECT_TRUE(log_capture::lines.empty());
        EXPECT_EQ(timingiCounterFrequency(), frequency);
        EXPECT_EQ(timingGetFastTimeEnabled(), d.fast);
    }
}

const std::string kEnabled = "Hardware fast time enabled";
const std::string kDisabledByDrift =
    "Fast time support disabled because day drift is higher than allowed value.";
const std::string kPowerSave =
    "Machine is probably using power save functionality therefore performance may be lower "
    "than expected.";

// Completes a row that must end on the platform clock. The 1e9 is the default platformHz, so a row
// using this helper has to leave that input alone.
Decision platform(Decision d)
{
    d.fast = false;
    d.frequency = 1e9;
    return d;
}

// Rows name only what differs from the defaults: an unforced update on a trusted 3 GHz machine
// that ends with fast time on. Texts are matched in part, so "Correcting frequency to 30300000"
// leaves the last two digits of 3030000000 open. The rows drifting 1.2 seconds a day show that the
// limit counts in whole seconds: 1.5 acts as 1 and refuses, 2 accepts.
const Decision kDecisions[] = {
    platform({.name = "FastTimerOff",
              .useFastTimer = false,
              .printed = {"Counter timer using resolution of 1000MHz",
                          "System timer using resolution of 1000MHz"},
              .notPrinted = {kEnabled}}),
    platform({.name = "HypervisorPresent",
              .hypervisor = true,
              .printed = {"Fast time disabled due to running hypervisor KVM",
                          "Using 'clock_gettime' as counter ticks source"}}),
    platform({.name = "UntrustedModel", .trusted = false, .notPrinted = {"Forcing", kEnabled}}),
    {.name = "ForcedWithTheWarning",
     .forceUsage = true,
     .maxDriftPerDay = kSecond,
     .trusted = false,
     .calibrations = {3e9, 3e9},
     .printed = {"Forcing usage of fast timers and therefore clock will probably be scewed",
                 "Fast time frequency is 3000000000hz ", "Diff is 0ns (elapsed 1000000000)",
                 kEnabled, "Counter timer using resolution of 3000MHz"},
     .notPrinted = {kPowerSave}},
    {.name = "ForcedOnATrustedModelWithoutTheWarning",
     .forceUsage = true,
     .calibrations = {3e9, 3.1e9},
     .trueHz = 3.1e9,
     .processorHz = 3100000000,
     .frequency = 3.1e9,
     .printed = {kEnabled},
     .notPrinted = {"Forcing"}},
    platform({.name = "NineHundredMegahertzIsTooLow",
              .calibrations = {9e8},
              .trueHz = 9e8,
              .printed = {"Fast time frequency is to low to be used for clock (freq is "
                          "900000000hz)"}}),
    platform({.name = "ZeroAtLoadIsTooLow",
              .calibrations = {0.0},
              .printed = {"(freq is 0hz)"}}),
    platform({.name = "NotANumberAtLoad",
              .calibrations = {kNaN},
              .printed = {"Failed to initialize fast time frequency"},
              .notPrinted = {kEnabled}}),
    platform({.name = "InfiniteAtLoad",
              .calibrations = {kInf},
              .printed = {"Failed to initialize fast time frequency"},
              .notPrinted = {kEnabled}}),
    platform({.name = "BeyondSixtyFourBitsAtLoad",
              .calibrations = {18446744073709551616.0},
              .printed = {"Failed to initialize fast time frequency"}}),
    platform({.name = "ForcedRecalibrationNotANumber",
              .forceUsage = true,
              .calibrations = {3e9, kNaN},
              .printed = {"Failed to initialize fast time frequency"}}),
    {.name = "OnePercentFastCorrectedUp",
     .trueHz = 3.03e9,
     .processorHz = 2900000000,
     .frequency = 3.03e9,
     .printed = {kPowerSave, "Correcting frequency to 30300000", kEnabled}},
    {.name = "OnePercentSlowCorrectedDown",
     .trueHz = 2.97e9,
     .processorHz = 2900000000,
     .frequency = 2.97e9,
     .printed = {kPowerSave, "Correcting frequency to 29700000", kEnabled}},
    {.name = "SmallDriftOnlyNotesPowerSaving",
     .trueHz = 3e9 * (1 + 1e-4),
     .processorHz = 2900000000,
     .printed = {kPowerSave, kEnabled},
     .notPrinted = {"Correcting"}},
    {.name = "DriftWithoutPowerSavingIsNotCorrected",
     .trueHz = 3.03e9,
     .printed = {kEnabled},
     .notPrinted = {kPowerSave, "Correcting"}},
    platform({.name = "LimitOfOneAndAHalfSecondsIsOne",
              .maxDriftPerDay = 1500000000,
              .trueHz = 3e9 * (1 + 1.2 / 86400),
              .printed = {"(max 1.500)", kDisabledByDrift, "(1.200secs/day)"}}),
    {.name = "LimitOfTwoSecondsAcceptsTheSameDrift",
     .maxDriftPerDay = 2 * kSecond,
     .trueHz = 3e9 * (1 + 1.2 / 86400),
     .printed = {"(max 2.000)", kEnabled}},
    platform({.name = "ImmediateCallIsRefused",
              .elapsed = 0,
              .printed = {kDisabledByDrift}}),
    {.name = "NoCounterFrequencyFails",
     .useFastTimer = false,
     .platformHz = 0,
     .result = OSAL_ERROR,
     .printed = {"Failed to initialize time sub-system"}},  // fast time goes on
};

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(FastTime, UpdateDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FastTimeUpdate, AFailedUpdateMayBeRepeated)
{
    useFakes();
    _timing_get_vars(&copyFrequency, &copyMultiplier);
    timingiRestartFastTime();
    // A platform clock without a frequency makes the switch fail, and that failure must not use up
    // the single update. The next call succeeds at 1 GHz, and only then is a further one refused.
    fake.platformHz = 0;
    EXPECT_EQ(timingUpdateFrequency(false, false, 0), OSAL_ERROR);
    fake.platformHz = 1000000000;
    EXPECT_EQ(timingUpdateFrequency(false, false, 0), OSAL_OK);
    EXPECT_EQ(timingiCounterFrequency(), 1000000000u);
    expectCopiesCurrent();
    EXPECT_EQ(timingUpdateFrequency(false, false, 0), OSAL_ERROR);
}

TEST(FastTimeStart, UsableCalibrationMovesCounterTimeAtLoadWhateverTheModel)
{
    useFakes();
    fake.trusted = false;
    fake.calibrations = {2.5e9};
    timingiRestartFastTime();
    EXPECT_TRUE(timingGetFastTimeEnabled());
    EXPECT_EQ(timingiCounterFrequency(), 2500000000u);
    // The synchronisation point was taken: no drift after a second.
    fake.nanos += kSecond;
    // 2500000000 ticks at 2.5 GHz are 1000000000 ns, just what the platform clock moved, so the
    // difference is 0. A counter base not taken together with the platform time at load would show
    // up as drift.
    fake.tsc += 2500000000u;
    fake.trusted = true;
    fake.processorHz = 2500000000u;
    log_capture::start(DBG_TIMING, MSG_TRACE);
    EXPECT_EQ(timingUpdateFrequency(true, false, kSecond), OSAL_OK);
    EXPECT_TRUE(log_capture::printedPart("Diff is 0ns (elapsed 1000000000)"));
}

// ---- Calibration and measurements -----------------------------------------

TEST(Calibration, ACounterThatDoesNotAdvanceFailsWithinAHundredMilliseconds)
{
    useFakes();
    fake.tscStep = 0;
    fake.platformStep = 1000000;  // 1 ms per reading
    EXPECT_EQ(timingGetFastTimeFreqPlatform(), 0.0);
    // The platform clock moves 1 ms per reading, so this bounds the calibration to 102 readings
    // from 0. Giving up must depend on platform time, since a wait for the counter itself would
    // not end.
    EXPECT_LE(fake.platform, 102 * 1000000);
}

TEST(Calibration, MeasuredAgainstThePlatformOrSnappedToTheProcessorFrequency)
{
    useFakes();
    fake.tscStep = 3000;       // the counter: 3000 ticks per reading
    fake.platformStep = 1000;  // the platform: 1 µs per reading
    fake.processorHz = 1000000000;
    // 3000 ticks per 1000 ns is nominally 3 GHz. The bounds are wide because the two clocks need
    // not be read equally often. The processor frequency of 1 GHz is too far off to be taken
    // instead.
    const double measured = timingGetFastTimeFreqPlatform();
    EXPECT_GT(measured, 2.0e9);
    EXPECT_LT(measured, 4.0e9);
    // 40 MHz away the processor's figure is returned exactly, 60 MHz away the measurement stands,
    // so the snapping distance lies between the two.
    fake.processorHz = static_cast<ProcessorTime>(measured + 40e6);
    EXPECT_EQ(timingGetFastTimeFreqPlatform(), static_cast<double>(fake.processorHz));
    fake.processorHz = static_cast<ProcessorTime>(measured + 60e6);
    EXPECT_NEAR(timingGetFastTimeFreqPlatform(), measured, 1e6);
}

TEST(Calibration, UsableFrequencies)
{
    EXPECT_TRUE(timingiUsableFrequency(1.0));
    EXPECT_TRUE(timingiUsableFrequency(3e9));
    // The largest double below 2^64, which is 2048 less. From 2^64 on, a value does not fit an
    // unsigned 64-bit frequency and converting it would be undefined. NaN must be refused
    // explicitly or by a positive range check, as it compares false with both bounds.
    EXPECT_TRUE(timingiUsableFrequency(18446744073709549568.0));  // below 2^64
    EXPECT_FALSE(timingiUsableFrequency(18446744073709551616.0));
    EXPECT_FALSE(timingiUsableFrequency(0.999));
    EXPECT_FALSE(timingiUsableFrequency(0.0));
    EXPECT_FALSE(timingiUsableFrequency(-3e9));
    EXPECT_FALSE(timingiUsableFrequency(kNaN));
    EXPECT_FALSE(timingiUsableFrequency(kInf));
}

// A counter that answers from a script, then goes on by 10 per reading.
std::vector<ProcessorTime> script;
size_t scripted = 0;
ProcessorTime scriptedTsc()
{
    if (scripted < script.size())
        return script[scripted++];
    // The index keeps counting past the script: after eight entries come 1000080 and 1000090. Such
    // tries are 10 ticks wide and so do not beat one of 8.
    return 1000000 + 10 * scripted++;
}
nanotime countingNanos()
{
    static nanotime n = 0;
    // The number of the reading serves as its time, so the result tells which try was chosen.
    return ++n;
}

TEST(SynchronisedReading, SkipsTriesWhoseCounterSteppedBack)
{
    useFakes();
    fastTimeSources.processorTime = scriptedTsc;
    fastTimeSources.platformNanos = countingNanos;
    // Tries of (p0, p1): back by 900, then 60, 8 and 20 ticks wide, then the
    // script's wide ones.
    script = {1000, 100, 2000, 2060, 3000, 3008, 4000, 4020};
    nanotime system = -1, processor = -1;
    timingGetTimesSyncedPlatform(&system, &processor);
    // The middle of the narrowest valid try, 3000 + 8 / 2. The first try's width of -900 would win
    // a plain search for the smallest, hence the skipping.
    EXPECT_EQ(processor, 3004);
    EXPECT_EQ(system, 3);  // the third try's platform reading
}

TEST(SynchronisedReading, EveryTrySteppingBackStillAnswers)
{
    useFakes();
    fastTimeSources.processorTime = scriptedTsc;
    script.clear();
    // Ten pairs, each stepping back by 100: 1000 and 900 first, 910 and 810 last. The expected 810
    // therefore also fixes the number of tries at ten.
    for (int i = 0; i < 10; i++) {
        script.push_back(1000 - 10 * i);
        script.push_back(900 - 10 * i);
    }
    fake.nanos = 777;
    nanotime system = -1, processor = -1;
    timingGetTimesSyncedPlatform(&system, &processor);
    EXPECT_EQ(system, 777);
    EXPECT_EQ(processor, 810);  // the last reading
}

TEST(ProcessorFrequency, MeasuredAgainstThePlatformClockWhenTheSystemGivesNone)
{
    ScratchDir root;
    ASSERT_TRUE(root.ok());
    velmo::sysinfo::systemRoot = root.path().c_str();  // no /proc/cpuinfo
    useFakes();
    timingiRestartFastTime();  // the cache emptied
    // A platform clock that does not advance: no measurement, none kept.
    fake.tscStep = 300;
    fake.platformStep = 0;
    EXPECT_EQ(timingGetProcessorFrequency(), 0u);
    // 300 ticks per 100 ns: 3 GHz, measured against the platform clock
    // (whose frequency the clocks report), not against counter time.
    fake.platformStep = 100;
    const ProcessorTime hz = timingGetProcessorFrequency();
    EXPECT_NEAR(static_cast<double>(hz), 3e9, 3e9 * 0.01);
    // Cached: the clocks are no longer read.
    fake.tscStep = fake.platformStep = 0;
    const ProcessorTime tsc = fake.tsc;
    // With the platform clock standing still a new measurement would give 0, as it did above, so
    // the same hz must come from the cache.
    EXPECT_EQ(timingGetProcessorFrequency(), hz);
    EXPECT_EQ(fake.tsc, tsc);
    velmo::sysinfo::systemRoot = "";
}

// ---- "cpu MHz" ----------------------------------------------------------------

TEST(CpuMhz, ParserTable)
{
    // The fraction is required and is cut, not rounded, after six digits: 1.000001999 gives
    // 1000001 Hz, while 2445.4 counts as 2445.400000. The largest accepted value is 2^64 - 1 Hz,
    // and larger ones are refused instead of wrapping.
    struct Case {
        const char *line;
        bool ok;
        ProcessorTime hz;
    } cases[] = {
        {"cpu MHz\t\t: 4800.000\n", true, 4800000000u},
        {"cpu MHz\t\t: 2445.4\n", true, 2445400000u},
        {"cpu MHz\t\t: 2596.122", true, 2596122000u},
        {"cpu MHz : 1.000001999", true, 1000001u},
        {"cpu MHz\t\t: 0.5\n", true, 500000u},
        {"cpu MHz\t\t  2445.000\n", false, 0},
        {"cpu MHz\t\t: -2445.000\n", false, 0},
        {"cpu MHz\t\t: +2445.000\n", false, 0},
        {"cpu MHz\t\t: 2445.-5\n", false, 0},
        {"cpu MHz\t\t: 2445\n", false, 0},
        {"cpu MHz\t\t: 2445.\n", false, 0},
        {"cpu MHz\t\t: \n", false, 0},
        {"cpu MHz\t\t: 18446744073709.551615\n", true, 18446744073709551615u},
        {"cpu MHz\t\t: 18446744073710.000\n", false, 0},
        {"cpu MHz\t\t: 99999999999999999999999.000\n", false, 0},
    };
    for (const Case &c : cases) {
        ProcessorTime hz = 12345;
        EXPECT_EQ(timingiParseCpuMhz(c.line, &hz), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(hz, c.hz) << c.line;
        }
    }
}

// The count includes the dot entries and the descriptor opendir itself uses, so only a comparison
// of two counts means something.
size_t openDescriptors()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            n++;
        closedir(d);
    }
    return n;
}

TEST(CpuMhz, FileTable)
{
    ScratchDir root;
    ASSERT_TRUE(root.ok());
    mkdir((root / "proc").c_str(), 0755);
    velmo::sysinfo::systemRoot = root.path().c_str();
    // The prefix is 79 characters long. A reader taking lines in pieces through an 80-byte buffer
    // would see the next piece begin with "cpu MHz" and wrongly answer 9999 MHz.
    const std::string longLine = "flags\t\t: " + std::string(70, 'x') + "cpu MHz : 9999.000 " +
                                 std::string(200, 'y') + "\n";
    struct Case {
        const char *what;
        std::string text;  // empty: no file
        osalError result;
        ProcessorTime hz;
    } cases[] = {
        {"first line", "processor\t: 0\ncpu MHz\t\t: 4800.000\ncpu MHz\t\t: 1.000\n", OSAL_OK,
         4800000000u},
        {"no such line", "processor\t: 0\nmodel name\t: x\n", OSAL_ERROR, 0},
        {"no colon", "cpu MHz 2445.000\n", OSAL_ERROR, 0},
        {"a long line before", longLine + "cpu MHz\t\t: 2445.4\n", OSAL_OK, 2445400000u},
        {"no file", "", OSAL_ERROR, 0},
    };
    const size_t before = openDescriptors();
    for (const Case &c : cases) {
        // Removes the previous case's file, without which the "no file" case would read an old
        // one.
        unlink((root / "proc/cpuinfo").c_str());
        if (!c.text.empty())
            writeWholeFile(root / "proc/cpuinfo", c.text);
        ProcessorTime hz = 7;
        EXPECT_EQ(timingReadFrequencyFromOS(&hz), c.result) << c.what;
        // A failed read must leave the caller's variable alone, so the 7 has to survive.
        EXPECT_EQ(hz, c.result == OSAL_OK ? c.hz : 7u) << c.what;
        EXPECT_EQ(openDescriptors(), before) << c.what;
    }
    velmo::sysinfo::systemRoot = "";
}

}  // namespace
