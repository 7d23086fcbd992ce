// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.os;

/**
 * The process, as the native libraries see it.
 *
 * <p>Loading this class loads libvelutil (and with it libvelosal) through
 * {@code System.loadLibrary("velutil")}, so both libraries must be in a
 * directory of {@code java.library.path}.
 */
public final class Process {
    static {
        System.loadLibrary("velutil");
    }

    private Process() {}

    /**
     * The id of this process, as the native libraries print it in log lines
     * and hand it to their callers.
     *
     * @return the process id
     */
    public static native int getpid();
}
