// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.log;

import java.nio.ByteBuffer;

/**
 * A NativeLogModule whose constructor does not take what the natives hand
 * it (no sanity defaults), and which leaves initIDs to its caller: the
 * natives must refuse to work before initIDs, initIDs must fail, and the
 * natives keep refusing after it. Put ahead of velmo.jar on the class path.
 */
public final class NativeLogModule {
    static {
        System.loadLibrary("velutil");
    }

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
