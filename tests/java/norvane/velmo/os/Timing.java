// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.os;

/**
 * Counter time at native speed. init registers counterTime and returns the
 * ticks per second that convert it (0 when the registration failed).
 */
public final class Timing {
    private Timing() {}

    public static native long init();

    public static native long counterTime();
}
