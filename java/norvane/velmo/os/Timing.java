// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.os;

/**
 * Counter time at native speed: the clock that the native libraries stamp
 * and measure with, in ticks of the counter frequency.
 *
 * <pre>{@code
 * long ticksPerSecond = Timing.init();
 * long start = Timing.counterTime();
 * work();
 * double seconds = (Timing.counterTime() - start) / (double) ticksPerSecond;
 * }</pre>
 *
 * <p>Loading this class loads libvelutil (and with it libvelosal) through
 * {@code System.loadLibrary("velutil")}, so both libraries must be in a
 * directory of {@code java.library.path}.
 */
public final class Timing {
    static {
        System.loadLibrary("velutil");
    }

    private Timing() {}

    /**
     * Binds {@link #counterTime} and returns the frequency that converts its
     * ticks. Call it once before the first {@link #counterTime}, and after
     * the runtime has settled the counter source: until then the native
     * libraries may still move counter time to another source with another
     * frequency (an earlier call returns the frequency in force at the
     * moment and says so in log module "timing" at level INFO).
     *
     * @return the counter frequency in ticks per second
     * @throws NoSuchMethodError when {@link #counterTime} cannot be bound
     */
    public static native long init();

    /**
     * The current counter time. The ticks of one process compare with each
     * other; they have no fixed origin.
     *
     * @return the counter time in ticks of the frequency that
     *         {@link #init} returned
     * @throws UnsatisfiedLinkError when {@link #init} has not run
     */
    public static native long counterTime();
}
