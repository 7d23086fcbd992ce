// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.os;

/** The process, as the native libraries see it. */
public final class Process {
    private Process() {}

    public static native int getpid();
}
