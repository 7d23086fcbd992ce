// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.log;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * A log module of the native libraries, as the runtime's Java code sees it:
 * its names, and its level and sanity level read straight from the native
 * level arrays through direct buffers. The natives are public here so that
 * the tests can call them as they are, faulty arguments included.
 */
public final class NativeLogModule {
    public final long handle;
    public final String[] names;
    public final ByteBuffer level;
    public final ByteBuffer sanity;
    public final int defaultLevel;
    public final int defaultSanity;

    private NativeLogModule(long handle, String[] names, ByteBuffer level, ByteBuffer sanity,
                            int defaultLevel, int defaultSanity) {
        this.handle = handle;
        this.names = names;
        this.level = level == null ? null : level.order(ByteOrder.nativeOrder());
        this.sanity = sanity == null ? null : sanity.order(ByteOrder.nativeOrder());
        this.defaultLevel = defaultLevel;
        this.defaultSanity = defaultSanity;
    }

    /** An object to call getModule0 on. */
    public static final NativeLogModule ANCHOR =
        new NativeLogModule(0, new String[0], null, null, 0, 0);

    /** The module called name; IllegalArgumentException when there is none. */
    public static NativeLogModule get(String name) {
        return ANCHOR.getModule0(name);
    }

    /** True when the module prints messages of level lvl. */
    public boolean enabled(int lvl) {
        return level.getInt(0) >= lvl;
    }

    public static native void initIDs();

    public static native String[] getModuleNames0();

    public native NativeLogModule getModule0(String name);

    public static native void output(long module, int level, String str);
}
