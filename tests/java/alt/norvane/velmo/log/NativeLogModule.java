// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.log;

import java.nio.ByteBuffer;

/**
 * A NativeLogModule whose constructor does not take what the natives hand
 * it (no sanity defaults): initIDs must fail, and the other natives refuse
 * to work. Put ahead of the real class on the class path.
 */
public final class NativeLogModule {
    public final long handle;

    private NativeLogModule(long handle, String[] names, ByteBuffer level, ByteBuffer sanity,
                            int defaultLevel) {
        this.handle = handle;
    }

    public static final NativeLogModule ANCHOR = new NativeLogModule(0, null, null, null, 0);

    public static NativeLogModule get(String name) {
        return ANCHOR.getModule0(name);
    }

    public static native void initIDs();

    public static native String[] getModuleNames0();

    public native NativeLogModule getModule0(String name);

    public static native void output(long module, int level, String str);
}
