// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.bench;

import java.io.FileWriter;
import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

import norvane.velmo.log.NativeLogModule;
import norvane.velmo.os.Timing;

/**
 * The Java natives side by side with what they stand in for, in one run:
 * a log line printed from Java through NativeLogModule.warn against the
 * same line from a native log site; the level test through a module's
 * level buffer against a read of a volatile int field; counter time
 * through Timing.counterTime against System.nanoTime. The classes of
 * velmo.jar load the libraries from java.library.path.
 *
 * Each pair is measured in alternating rounds and the median round is
 * kept. Rows are written as Google Benchmark writes them
 * (--benchmark_out=FILE in its JSON form), named family/impl[/args] with
 * impl "velmo" for the natives.
 *
 * Usage: LogBench <bench natives> [--benchmark_out=FILE] ...
 */
public final class LogBench {
    private static final int MSG_WARN = 2;
    private static final int MSG_DEBUG = 4;
    private static final int ROUNDS = 15;

    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
    private static volatile long sink;

    /** A Java-side module level kept in a volatile field. */
    private static final class VolatileLevel {
        volatile int level = MSG_WARN;
    }

    private interface Loop {
        long run(int n);
    }

    private static final class Row {
        final String name;
        final long iterations;
        final double realNs;
        final double cpuNs;

        Row(String name, long iterations, double realNs, double cpuNs) {
            this.name = name;
            this.iterations = iterations;
            this.realNs = realNs;
            this.cpuNs = cpuNs;
        }
    }

    private static final List<Row> rows = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String out = null;
        for (String a : Arrays.copyOfRange(args, 1, args.length))
            if (a.startsWith("--benchmark_out="))
                out = a.substring("--benchmark_out=".length());
        if (!BenchNatives.discardStandardError())
            throw new IllegalStateException("cannot point standard error at /dev/null");

        NativeLogModule util = NativeLogModule.get("util");
        long handle = handleOf(util);
        for (int length : new int[] {40, 500}) {
            String text = line(length);
            compare("java_output", "/" + length, 20000,
                    n -> { for (int i = 0; i < n; i++) util.warn(text); return n; },
                    "native",
                    n -> { BenchNatives.nativeOutput(handle, MSG_WARN, text, n); return n; });
        }

        String[] names = NativeLogModule.getModuleNames();
        NativeLogModule[] modules = new NativeLogModule[8];
        VolatileLevel[] fields = new VolatileLevel[8];
        for (int i = 0; i < 8; i++) {
            modules[i] = NativeLogModule.get(names[i % names.length]);
            fields[i] = new VolatileLevel();
        }
        compare("java_level_test", "", 20_000_000,
                n -> {
                    long hits = 0;
                    for (int i = 0; i < n; i++)
                        if (modules[i & 7].isEnabled(MSG_DEBUG)) hits++;
                    return hits;
                },
                "volatile_field",
                n -> {
                    long hits = 0;
                    for (int i = 0; i < n; i++)
                        if (fields[i & 7].level >= MSG_DEBUG) hits++;
                    return hits;
                });

        if (Timing.init() == 0)
            throw new IllegalStateException("Timing.init failed");
        compare("java_counter_time", "", 2_000_000,
                n -> { long s = 0; for (int i = 0; i < n; i++) s += Timing.counterTime(); return s; },
                "nanoTime",
                n -> { long s = 0; for (int i = 0; i < n; i++) s += System.nanoTime(); return s; });

        report(out);
    }

    /** The module's native handle, which the class keeps to itself. */
    private static long handleOf(NativeLogModule m) throws ReflectiveOperationException {
        Field f = NativeLogModule.class.getDeclaredField("handle");
        f.setAccessible(true);
        return f.getLong(m);
    }

    private static String line(int length) {
        StringBuilder b = new StringBuilder("request 4711 served in 12 ms by worker ");
        while (b.length() < length)
            b.append((char) ('a' + b.length() % 26));
        return b.substring(0, length);
    }

    /** Measures ours and the peer's loop of n operations in alternating
     * rounds, after warming both up, and keeps the median of each. */
    private static void compare(String family, String args, int n, Loop velmo, String peer,
                                Loop other) {
        for (int w = 0; w < 3; w++) {
            sink += velmo.run(n);
            sink += other.run(n);
        }
        double[][] ours = new double[2][ROUNDS];
        double[][] theirs = new double[2][ROUNDS];
        for (int r = 0; r < ROUNDS; r++) {
            measure(velmo, n, ours, r);
            measure(other, n, theirs, r);
        }
        rows.add(new Row(family + "/velmo" + args, n, median(ours[0]), median(ours[1])));
        rows.add(new Row(family + "/" + peer + args, n, median(theirs[0]), median(theirs[1])));
    }

    private static void measure(Loop loop, int n, double[][] into, int round) {
        long cpu0 = THREADS.getCurrentThreadCpuTime();
        long t0 = System.nanoTime();
        sink += loop.run(n);
        long t1 = System.nanoTime();
        long cpu1 = THREADS.getCurrentThreadCpuTime();
        into[0][round] = (t1 - t0) / (double) n;
        into[1][round] = (cpu1 - cpu0) / (double) n;
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    private static void report(String out) throws IOException {
        System.out.printf(Locale.ROOT, "%-36s %12s %12s %12s%n", "Benchmark", "Time", "CPU",
                          "Iterations");
        StringBuilder json = new StringBuilder("{\n  \"context\": {\"library_build_type\": "
                                               + "\"release\"},\n  \"benchmarks\": [\n");
        for (int i = 0; i < rows.size(); i++) {
            Row r = rows.get(i);
            System.out.printf(Locale.ROOT, "%-36s %9.2f ns %9.2f ns %12d%n", r.name, r.realNs,
                              r.cpuNs, r.iterations);
            json.append(String.format(Locale.ROOT,
                "    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", "
                + "\"iterations\": %d, \"real_time\": %.4f, \"cpu_time\": %.4f, "
                + "\"time_unit\": \"ns\"}%s\n",
                r.name, r.name, r.iterations, r.realNs, r.cpuNs, i + 1 < rows.size() ? "," : ""));
        }
        json.append("  ]\n}\n");
        if (out != null)
            try (FileWriter w = new FileWriter(out)) {
                w.write(json.toString());
            }
    }
}
