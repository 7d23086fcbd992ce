// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.test;

import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

import norvane.velmo.log.NativeLogModule;

/**
 * What the tests reach of NativeLogModule behind its public methods: its
 * private natives, to hand them what the public methods never would, and
 * the handle and level buffers that the natives gave a module object.
 * Works on whichever NativeLogModule the class path gives.
 */
final class Internals {
    private Internals() {}

    /** Loads and initialises the class (the shipped one runs initIDs). */
    static void load() throws ClassNotFoundException {
        Class.forName(NativeLogModule.class.getName());
    }

    static void initIDs() {
        call("initIDs", new Class<?>[0]);
    }

    static String[] getModuleNames0() {
        return (String[]) call("getModuleNames0", new Class<?>[0]);
    }

    static void output(long module, int level, String str) {
        call("output", new Class<?>[] {long.class, int.class, String.class}, module, level, str);
    }

    static long handle(NativeLogModule m) {
        return (Long) field(m, "handle");
    }

    /** The module's level buffer, in the machine's byte order. */
    static ByteBuffer levelBuffer(NativeLogModule m) {
        return ((ByteBuffer) field(m, "level")).duplicate().order(ByteOrder.nativeOrder());
    }

    static ByteBuffer sanityBuffer(NativeLogModule m) {
        return ((ByteBuffer) field(m, "sanity")).duplicate().order(ByteOrder.nativeOrder());
    }

    /** Calls the static method name; what it throws is thrown as it is. */
    private static Object call(String name, Class<?>[] types, Object... args) {
        try {
            Method m = NativeLogModule.class.getDeclaredMethod(name, types);
            m.setAccessible(true);
            return m.invoke(null, args);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException)
                throw (RuntimeException) cause;
            throw (Error) cause;
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    private static Object field(NativeLogModule m, String name) {
        try {
            Field f = NativeLogModule.class.getDeclaredField(name);
            f.setAccessible(true);
            return f.get(m);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }
}
