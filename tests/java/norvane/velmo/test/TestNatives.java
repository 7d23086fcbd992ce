// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.test;

/** What the tests ask of native code directly (test_natives.cpp). */
final class TestNatives {
    private TestNatives() {}

    /** A native log site of the module at handle: prints text at level
     * when the module's level allows it; true when it printed. */
    static native boolean logAt(long handle, int level, String text);

    /** The module information line of the module at handle, on
     * standard error. */
    static native void printModuleInfo(long handle);

    /** The module's level as native code reads it. */
    static native int levelOf(long handle);

    /** The module's sanity level as native code reads it. */
    static native int sanityOf(long handle);

    /** Sets the module's level as native code does (_log_set_msglevel). */
    static native void setLevel(long handle, int level);

    /** The size of a module entry. */
    static native long moduleSize();

    static native int nativePid();

    static native long nativeCounterFrequency();

    static native long nativeCounterTime();

    /** timingUpdateFrequency(useFastTimer, false, a day's worth of drift). */
    static native int updateFrequency(boolean useFastTimer);
}
