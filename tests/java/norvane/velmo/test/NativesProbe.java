// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.test;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

import norvane.velmo.log.NativeLogModule;
import norvane.velmo.os.Process;
import norvane.velmo.os.Timing;

/**
 * Runs one scenario of the Java natives and prints what it saw on standard
 * output, one "key: value" line at a time; log lines go to standard error,
 * each case preceded by a "-- <case>" line there. The classes of velmo.jar
 * load the libraries themselves, from java.library.path.
 *
 * Usage: NativesProbe <test natives> <scenario> [arguments]
 */
public final class NativesProbe {
    private static final int MSG_ERROR = NativeLogModule.MSG_ERROR;
    private static final int MSG_WARN = NativeLogModule.MSG_WARN;
    private static final int MSG_INFO = NativeLogModule.MSG_INFO;
    private static final int MSG_DEBUG = NativeLogModule.MSG_DEBUG;

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String[] rest = Arrays.copyOfRange(args, 2, args.length);
        switch (args[1]) {
            case "names": names(rest); break;
            case "repeated set-up": repeatedSetUp(); break;
            case "failed set-up": failedSetUp(); break;
            case "lookup": lookup(rest); break;
            case "levels": levels(); break;
            case "output": output(); break;
            case "concurrent": concurrent(rest[0]); break;
            case "process": process(); break;
            case "timing": timing(rest.length > 0 ? rest[0] : "early"); break;
            default: throw new IllegalArgumentException("no scenario " + args[1]);
        }
    }

    private static void print(String key, Object value) {
        System.out.println(key + ": " + value);
    }

    private static void mark(String name) {
        System.err.println("-- " + name);
    }

    private static String outcome(Runnable r) {
        try {
            r.run();
            return "ok";
        } catch (RuntimeException | Error e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    /** The names, after loading each library given. */
    private static void names(String[] libraries) throws Exception {
        Internals.load();
        for (String library : libraries)
            System.load(library);
        print("names", String.join(",", NativeLogModule.getModuleNames()));
    }

    /** initIDs again, after the class ran it as it was loaded: the natives
     * keep working. */
    private static void repeatedSetUp() {
        Internals.initIDs();
        Internals.initIDs();
        print("names", String.join(",", NativeLogModule.getModuleNames()));
        print("util", NativeLogModule.get("util").getName());
    }

    /** With a class whose constructor does not fit, the natives refuse
     * before initIDs, initIDs fails each time, and the natives keep
     * refusing. */
    private static void failedSetUp() {
        for (int i = 0; i <= 2; i++) {
            if (i > 0)
                print("initIDs " + i, outcome(() -> Internals.initIDs()));
            print("getModuleNames0 " + i, outcome(() -> Internals.getModuleNames0()));
            print("getModule0 " + i, outcome(() -> NativeLogModule.get("util")));
            print("output " + i, outcome(() -> Internals.output(0, MSG_WARN, "never")));
        }
    }

    private static String describe(NativeLogModule m) {
        String names = m.getName() + (m.getAlias() != null ? "|" + m.getAlias() : "");
        return names + " level=" + m.getLevel() + " sanity=" + m.getSanityLevel()
            + " defaults=" + m.getDefaultLevel() + "," + m.getDefaultSanityLevel()
            + " capacity=" + Internals.levelBuffer(m).capacity() + ","
            + Internals.sanityBuffer(m).capacity()
            + " native=" + TestNatives.levelOf(Internals.handle(m));
    }

    /** getModule0 for each name; "null" stands for a null name. */
    private static void lookup(String[] rest) throws Exception {
        Internals.load();
        System.load(rest[0]);
        for (String name : Arrays.copyOfRange(rest, 1, rest.length)) {
            String n = name.equals("null") ? null : name;
            String[] seen = new String[1];
            String result = outcome(() -> seen[0] = describe(NativeLogModule.get(n)));
            print("lookup " + name, seen[0] != null ? seen[0] : result);
        }
    }

    /** The level as Java and native log sites read and set it. */
    private static void levels() {
        NativeLogModule util = NativeLogModule.get("util");
        long handle = Internals.handle(util);
        print("level", util.getLevel());
        print("debug enabled before", util.isEnabled(MSG_DEBUG));
        mark("before");
        print("native printed before", TestNatives.logAt(handle, MSG_DEBUG, "native debug"));
        util.debug("java debug");
        util.log(MSG_DEBUG, () -> {
            print("made before", true);
            return "java made";
        });
        util.setLevel(MSG_DEBUG);
        print("native level", TestNatives.levelOf(handle));
        print("debug enabled after", util.isEnabled(MSG_DEBUG));
        mark("after");
        print("native printed after", TestNatives.logAt(handle, MSG_DEBUG, "native debug"));
        util.debug("java debug");
        util.log(MSG_DEBUG, () -> "java made");
        print("trace enabled", util.isEnabled(NativeLogModule.MSG_TRACE));
        // Set from native code: the Java log sites follow.
        TestNatives.setLevel(handle, MSG_ERROR);
        print("level set natively", util.getLevel());
        mark("set natively");
        util.warn("java warning");
        util.error("java error");
        util.setSanityLevel(NativeLogModule.SANITY_DEBUG);
        print("sanity", NativeLogModule.get("util").getSanityLevel());
        print("native sanity", TestNatives.sanityOf(handle));
        for (int bad : new int[] {-1, 6, Integer.MIN_VALUE})
            print("setLevel " + bad, outcome(() -> util.setLevel(bad)));
        for (int bad : new int[] {-1, 5})
            print("setSanityLevel " + bad, outcome(() -> util.setSanityLevel(bad)));
        print("level after refusals", util.getLevel() + "," + util.getSanityLevel());
        // Values outside the levels, stored behind the setters' backs:
        // printed as "?", never looked up.
        Internals.levelBuffer(util).putInt(0, 77);
        Internals.sanityBuffer(util).putInt(0, -5);
        print("level outside", util.getLevel() + "," + util.getSanityLevel());
        mark("outside the levels");
        TestNatives.printModuleInfo(handle);
        TestNatives.logAt(handle, MSG_WARN, "still printed");
    }

    private static String repeat(char c, int n) {
        char[] text = new char[n];
        Arrays.fill(text, c);
        return new String(text);
    }

    private static void output() {
        long h = Internals.handle(NativeLogModule.get("util"));
        Object[][] cases = {
            {"percent", h, MSG_WARN, "%d and %s stay as they are"},
            {"long", h, 3, repeat('a', 2000)},
            {"newline", h, MSG_WARN, "ends in a newline\n"},
            {"supplementary", h, MSG_WARN, "smile \uD83D\uDE00 e\u0301 \u00e9 \u20ac"},
            {"fits exactly", h, MSG_WARN, repeat('b', 1018) + "\uD83D\uDE00"},
            {"cut at a character", h, MSG_WARN, repeat('b', 1019) + "\uD83D\uDE00"},
            {"unpaired", h, MSG_WARN, "lone \uD800 and \uDC00, nul \u0000 end"},
            {"quiet", h, 0, "level zero"},
            {"trace", h, 5, "level five"},
            {"null", h, MSG_WARN, null},
            {"level -1", h, -1, "never"},
            {"level 6", h, 6, "never"},
            {"level max", h, Integer.MAX_VALUE, "never"},
            {"level min", h, Integer.MIN_VALUE, "never"},
            {"handle 0", 0L, MSG_WARN, "never"},
            {"handle +1", h + 1, MSG_WARN, "never"},
            {"handle -1", -1L, MSG_WARN, "never"},
            {"handle far", 0x123456789abcL, MSG_WARN, "never"},
            {"handle past the table", h + TestNatives.moduleSize(), MSG_WARN, "never"},
        };
        for (Object[] c : cases) {
            mark((String) c[0]);
            print((String) c[0], outcome(() -> Internals.output(
                (Long) c[1], (Integer) c[2], (String) c[3])));
        }
    }

    /** Eight threads list the names before, while and after the library
     * is opened: every listing is sorted, without repeats, and either the
     * whole list before or the whole list after. */
    private static void concurrent(String library) throws Exception {
        Internals.load();
        final int threads = 8;
        final int rounds = 50;
        CountDownLatch before = new CountDownLatch(threads);
        CountDownLatch after = new CountDownLatch(threads);
        AtomicBoolean loaded = new AtomicBoolean();
        AtomicBoolean stop = new AtomicBoolean();
        AtomicInteger faults = new AtomicInteger();
        Set<Integer> sizes = java.util.Collections.synchronizedSet(new TreeSet<>());
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            Thread w = new Thread(() -> {
                int done = 0;
                int doneAfter = 0;
                while (!stop.get()) {
                    boolean wasLoaded = loaded.get();
                    String[] names = NativeLogModule.getModuleNames();
                    for (int i = 1; i < names.length; i++)
                        if (names[i - 1].compareTo(names[i]) >= 0)
                            faults.incrementAndGet();
                    sizes.add(names.length);
                    if (++done == rounds)
                        before.countDown();
                    if (wasLoaded && ++doneAfter == rounds)
                        after.countDown();
                }
            });
            w.start();
            workers.add(w);
        }
        before.await();
        System.load(library);
        loaded.set(true);
        after.await();
        stop.set(true);
        for (Thread w : workers)
            w.join();
        print("faults", faults.get());
        print("sizes", sizes);
    }

    private static void process() {
        print("getpid", Process.getpid());
        print("ProcessHandle", ProcessHandle.current().pid());
        print("native", TestNatives.nativePid());
    }

    /** Counter time over a sleep of 200 ms, each end bracketed by two
     * System.nanoTime readings: the counter's interval must lie within 5%
     * of the interval between the brackets. when is "early" (no frequency
     * update yet), "early-info" (the same, with module "timing" at INFO),
     * "fast" or "platform" (after an update to that source). */
    private static void timing(String when) throws Exception {
        if (when.equals("early-info"))
            NativeLogModule.get("timing").setLevel(MSG_INFO);
        else if (!when.equals("early"))
            print("update", TestNatives.updateFrequency(when.equals("fast")));
        mark("init");
        long frequency = Timing.init();
        print("init", frequency);
        print("native", TestNatives.nativeCounterFrequency());
        long n0 = System.nanoTime();
        long c0 = Timing.counterTime();
        long n1 = System.nanoTime();
        Thread.sleep(200);
        long n2 = System.nanoTime();
        long c1 = Timing.counterTime();
        long n3 = System.nanoTime();
        double counted = (c1 - c0) * 1e9 / frequency;
        boolean within = counted >= 0.95 * (n2 - n1) && counted <= 1.05 * (n3 - n0);
        print("counter interval within 5%", within
            + (within ? "" : " (" + counted + " ns against " + (n2 - n1) + ".." + (n3 - n0) + ")"));
        long nativeNow = TestNatives.nativeCounterTime();
        long javaNow = Timing.counterTime();
        print("same counter", javaNow >= nativeNow);
    }
}
