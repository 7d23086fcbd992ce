// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.bench;

/** The native half of the benchmark (bench_natives.cpp). */
final class BenchNatives {
    private BenchNatives() {}

    /** Prints text n times from a native log site of the module. */
    static native void nativeOutput(long handle, int level, String text, int n);

    /** Points standard error at /dev/null; false when it cannot. */
    static native boolean discardStandardError();
}
