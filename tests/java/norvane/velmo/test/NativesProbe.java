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
 * each case preceded by a "-- <case>" line there.
 *
 * Usage: NativesProbe <library dir> <test natives> <scenario> [arguments]
 */
public final class NativesProbe {
    private static final int MSG_WARN = 2;
    private static final int MSG_DEBUG = 4;

    public static void main(String[] args) throws Exception {
        System.load(args[0] + "/libvelosal.so");
        System.load(args[0] + "/libvelutil.so");
        System.load(args[1]);
        String[] rest = Arrays.copyOfRange(args, 3, args.length);
        switch (args[2]) {
            case "names": names(rest); break;
            case "uninitialised": uninitialised(); break;
            case "failed set-up": failedSetUp(); break;
            case "lookup": lookup(rest); break;
            case "levels": levels(); break;
            case "output": output(); break;
            case "concurrent": concurrent(rest[0]); break;
            case "process": process(); break;
            case "timing": timing(rest.length > 0 ? rest[0] : "early"); break;
            default: throw new IllegalArgumentException("no scenario " + args[2]);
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
    private static void names(String[] libraries) {
        NativeLogModule.initIDs();
        for (String library : libraries)
            System.load(library);
        print("names", String.join(",", NativeLogModule.getModuleNames0()));
    }

    private static void uninitialised() {
        print("getModuleNames0", outcome(() -> NativeLogModule.getModuleNames0()));
        print("getModule0", outcome(() -> NativeLogModule.get("util")));
        print("output", outcome(() -> NativeLogModule.output(0, MSG_WARN, "never")));
        NativeLogModule.initIDs();
        NativeLogModule.initIDs();
        print("names", String.join(",", NativeLogModule.getModuleNames0()));
        print("util", NativeLogModule.get("util").names[0]);
    }

    /** With a class whose constructor does not fit, initIDs fails each
     * time and the other natives keep refusing. */
    private static void failedSetUp() {
        for (int i = 1; i <= 2; i++) {
            print("initIDs " + i, outcome(() -> NativeLogModule.initIDs()));
            print("getModuleNames0 " + i, outcome(() -> NativeLogModule.getModuleNames0()));
            print("getModule0 " + i, outcome(() -> NativeLogModule.get("util")));
            print("output " + i, outcome(() -> NativeLogModule.output(0, MSG_WARN, "never")));
        }
    }

    private static String describe(NativeLogModule m) {
        return String.join("|", m.names) + " level=" + m.level.getInt(0) + " sanity="
            + m.sanity.getInt(0) + " defaults=" + m.defaultLevel + "," + m.defaultSanity
            + " capacity=" + m.level.capacity() + "," + m.sanity.capacity()
            + " native=" + TestNatives.levelOf(m.handle);
    }

    /** getModule0 for each name; "null" stands for a null name. */
    private static void lookup(String[] rest) {
        NativeLogModule.initIDs();
        System.load(rest[0]);
        for (String name : Arrays.copyOfRange(rest, 1, rest.length)) {
            String n = name.equals("null") ? null : name;
            String[] seen = new String[1];
            String result = outcome(() -> seen[0] = describe(NativeLogModule.get(n)));
            print("lookup " + name, seen[0] != null ? seen[0] : result);
        }
    }

    private static void levels() {
        NativeLogModule.initIDs();
        NativeLogModule util = NativeLogModule.get("util");
        print("level", util.level.getInt(0));
        print("debug enabled", util.enabled(MSG_DEBUG));
        mark("before");
        print("native printed before", TestNatives.logAt(util.handle, MSG_DEBUG, "native debug"));
        util.level.putInt(0, MSG_DEBUG);
        print("native level", TestNatives.levelOf(util.handle));
        print("debug enabled", util.enabled(MSG_DEBUG));
        mark("after");
        print("native printed after", TestNatives.logAt(util.handle, MSG_DEBUG, "native debug"));
        util.sanity.putInt(0, 3);
        print("sanity", NativeLogModule.get("util").sanity.getInt(0));
        // Values outside the levels: printed as "?", never looked up.
        util.level.putInt(0, 77);
        util.sanity.putInt(0, -5);
        mark("outside the levels");
        TestNatives.printModuleInfo(util.handle);
        TestNatives.logAt(util.handle, MSG_WARN, "still printed");
    }

    private static String repeat(char c, int n) {
        char[] text = new char[n];
        Arrays.fill(text, c);
        return new String(text);
    }

    private static void output() {
        NativeLogModule.initIDs();
        long h = NativeLogModule.get("util").handle;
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
            print((String) c[0], outcome(() -> NativeLogModule.output(
                (Long) c[1], (Integer) c[2], (String) c[3])));
        }
    }

    /** Eight threads list the names before, while and after the library
     * is opened: every listing is sorted, without repeats, and either the
     * whole list before or the whole list after. */
    private static void concurrent(String library) throws Exception {
        NativeLogModule.initIDs();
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
                    String[] names = NativeLogModule.getModuleNames0();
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
     * of the interval between the brackets. */
    private static void timing(String when) throws Exception {
        if (!when.equals("early"))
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
