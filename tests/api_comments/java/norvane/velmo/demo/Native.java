// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.demo;

/** Natives whose comments the check reads. */
public final class Native {
    /** A Javadoc comment right before the native declaration. */
    public static native int described();

    public static native int bare();
}
