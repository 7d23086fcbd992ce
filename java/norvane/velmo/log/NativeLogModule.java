// SPDX-License-Identifier: Apache-2.0
package norvane.velmo.log;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.function.Supplier;

/**
 * A log module of the native libraries, for Java code that logs through the
 * same modules as the native code of the runtime.
 *
 * <p>A module object reads its level straight from the native level array
 * that the native log sites test, through a direct buffer: testing the
 * level costs one memory read and no native call, and a level set from
 * either side is seen by both at their next test. The logging methods test
 * the level first and cross into native code only for a message that the
 * module prints; the line then goes to the module's stream with the
 * module's decorations, exactly as a native log line would.
 *
 * <pre>{@code
 * NativeLogModule log = NativeLogModule.get("util");
 * log.warn("cache is full");    // printed: the modules start at MSG_WARN
 * log.log(NativeLogModule.MSG_DEBUG,
 *         () -> "entries: " + describe(cache));  // made only when printed
 * }</pre>
 *
 * <p>Module objects may be shared between threads; levels are read and
 * written without locks, as the native code does. Loading this class loads
 * libvelutil (and with it libvelosal) through
 * {@code System.loadLibrary("velutil")}, so both libraries must be in a
 * directory of {@code java.library.path}.
 */
public final class NativeLogModule {
    /** Message level: printed whatever the module's level. As a module level: nothing else is printed. */
    public static final int MSG_QUIET = 0;
    /** Message level of errors. */
    public static final int MSG_ERROR = 1;
    /** Message level of warnings; the build-time level of the libraries' modules. */
    public static final int MSG_WARN = 2;
    /** Message level of information. */
    public static final int MSG_INFO = 3;
    /** Message level of debugging output. */
    public static final int MSG_DEBUG = 4;
    /** Message level of tracing output, the most detailed. */
    public static final int MSG_TRACE = 5;

    /** Sanity level: no self-checks. */
    public static final int SANITY_NONE = 0;
    /** Sanity level: the cheapest self-checks. */
    public static final int SANITY_MINIMAL = 1;
    /** Sanity level: the usual self-checks. */
    public static final int SANITY_CHECK = 2;
    /** Sanity level: the self-checks of a debugging session. */
    public static final int SANITY_DEBUG = 3;
    /** Sanity level: every self-check there is. */
    public static final int SANITY_TRACE = 4;

    /** Reads and writes an int of a level buffer as the native code does: atomically, unordered. */
    private static final VarHandle LEVEL =
        MethodHandles.byteBufferViewVarHandle(int[].class, ByteOrder.nativeOrder());

    /** The receiver of lookups, which the native lookup is an instance method of. */
    private static final NativeLogModule LOOKUP;

    static {
        System.loadLibrary("velutil");
        initIDs();
        LOOKUP = new NativeLogModule();
    }

    private final long handle;
    private final String name;
    private final String alias;
    private final ByteBuffer level;
    private final ByteBuffer sanity;
    private final int defaultLevel;
    private final int defaultSanity;

    /** Made by the native lookup, with the arguments in the order it passes them. */
    private NativeLogModule(long handle, String[] names, ByteBuffer level, ByteBuffer sanity,
                            int defaultLevel, int defaultSanity) {
        this.handle = handle;
        this.name = names[0];
        this.alias = names.length > 1 ? names[1] : null;
        this.level = level;
        this.sanity = sanity;
        this.defaultLevel = defaultLevel;
        this.defaultSanity = defaultSanity;
    }

    private NativeLogModule() {
        this(0, new String[] {""}, null, null, 0, 0);
    }

    /**
     * The module of the given name or alias, as any library of the process
     * has registered it. A name that several libraries share gives the
     * module of the library loaded last, which follows the others.
     *
     * @param name the module's name or alias, compared exactly
     * @return a new object over the module
     * @throws IllegalArgumentException when no module has that name
     *         ("no such logmodule"); deprecated names are not looked up
     * @throws NullPointerException when name is null
     */
    public static NativeLogModule get(String name) {
        return LOOKUP.getModule0(name);
    }

    /**
     * The names of all modules that the libraries of the process have
     * registered, sorted, each once; aliases are not listed.
     *
     * @return a new array of the names
     */
    public static String[] getModuleNames() {
        return getModuleNames0();
    }

    /**
     * The module's name.
     *
     * @return the name
     */
    public String getName() {
        return name;
    }

    /**
     * The module's alias, the second name it is found under.
     *
     * @return the alias, or null when the module has none
     */
    public String getAlias() {
        return alias;
    }

    /**
     * The module's current message level: it prints messages of this level
     * and of every lower one.
     *
     * @return one of {@link #MSG_QUIET} to {@link #MSG_TRACE}, unless native
     *         code stored something else
     */
    public int getLevel() {
        return (int) LEVEL.getOpaque(level, 0);
    }

    /**
     * Sets the module's message level, for Java and native log sites alike.
     * Only this module changes: modules that follow it (namesakes of later
     * libraries) keep their own level.
     *
     * @param msgLevel one of {@link #MSG_QUIET} to {@link #MSG_TRACE}
     * @throws IllegalArgumentException when msgLevel is none of them
     */
    public void setLevel(int msgLevel) {
        LEVEL.setOpaque(level, 0, checked(msgLevel, MSG_TRACE, "loglevel"));
    }

    /**
     * The module's current sanity level, which tells the module's code how
     * much self-checking to do.
     *
     * @return one of {@link #SANITY_NONE} to {@link #SANITY_TRACE}, unless
     *         native code stored something else
     */
    public int getSanityLevel() {
        return (int) LEVEL.getOpaque(sanity, 0);
    }

    /**
     * Sets the module's sanity level; as with {@link #setLevel}, only this
     * module changes.
     *
     * @param sanityLevel one of {@link #SANITY_NONE} to {@link #SANITY_TRACE}
     * @throws IllegalArgumentException when sanityLevel is none of them
     */
    public void setSanityLevel(int sanityLevel) {
        LEVEL.setOpaque(sanity, 0, checked(sanityLevel, SANITY_TRACE, "sanity level"));
    }

    /**
     * The message level that resetting the levels gives back to the module:
     * the default of the library that declares it.
     *
     * @return the default message level
     */
    public int getDefaultLevel() {
        return defaultLevel;
    }

    /**
     * The sanity level that resetting the sanity levels gives back to the
     * module.
     *
     * @return the default sanity level
     */
    public int getDefaultSanityLevel() {
        return defaultSanity;
    }

    /**
     * Whether the module prints messages of the given level: the test a
     * native log site makes, on the same level.
     *
     * @param msgLevel a message level
     * @return true when the module's level is at least msgLevel
     */
    public boolean isEnabled(int msgLevel) {
        return getLevel() >= msgLevel;
    }

    /**
     * Prints message at msgLevel when the module prints that level. The text
     * is taken as it is (a percent sign is no format), cut to 1022 bytes of
     * UTF-8, and ends the line with a newline unless it ends with one.
     *
     * @param msgLevel one of {@link #MSG_QUIET} to {@link #MSG_TRACE}
     * @param message the text
     * @throws IllegalArgumentException when the module prints msgLevel but
     *         it is no message level ("no such loglevel")
     * @throws NullPointerException when the module prints msgLevel and
     *         message is null
     */
    public void log(int msgLevel, String message) {
        if (isEnabled(msgLevel))
            output(handle, msgLevel, message);
    }

    /**
     * As {@link #log(int, String)}, with the text made only when it is
     * printed.
     *
     * @param msgLevel one of {@link #MSG_QUIET} to {@link #MSG_TRACE}
     * @param message gives the text; called only when the module prints msgLevel
     * @throws IllegalArgumentException when the module prints msgLevel but
     *         it is no message level ("no such loglevel")
     * @throws NullPointerException when the module prints msgLevel and
     *         message or its text is null
     */
    public void log(int msgLevel, Supplier<String> message) {
        if (isEnabled(msgLevel))
            output(handle, msgLevel, message.get());
    }

    /**
     * Prints message at {@link #MSG_ERROR} when the module prints errors.
     *
     * @param message the text, as for {@link #log(int, String)}
     */
    public void error(String message) {
        log(MSG_ERROR, message);
    }

    /**
     * Prints message at {@link #MSG_WARN} when the module prints warnings.
     *
     * @param message the text, as for {@link #log(int, String)}
     */
    public void warn(String message) {
        log(MSG_WARN, message);
    }

    /**
     * Prints message at {@link #MSG_INFO} when the module prints information.
     *
     * @param message the text, as for {@link #log(int, String)}
     */
    public void info(String message) {
        log(MSG_INFO, message);
    }

    /**
     * Prints message at {@link #MSG_DEBUG} when the module prints debugging
     * output.
     *
     * @param message the text, as for {@link #log(int, String)}
     */
    public void debug(String message) {
        log(MSG_DEBUG, message);
    }

    /**
     * Prints message at {@link #MSG_TRACE} when the module prints tracing
     * output.
     *
     * @param message the text, as for {@link #log(int, String)}
     */
    public void trace(String message) {
        log(MSG_TRACE, message);
    }

    private static int checked(int value, int highest, String what) {
        if (value < 0 || value > highest)
            throw new IllegalArgumentException("no such " + what + ": " + value);
        return value;
    }

    /** Caches the class and its constructor for the other natives. */
    private static native void initIDs();

    /** The names of every registered module, sorted, each once (getModuleNames). */
    private static native String[] getModuleNames0();

    /**
     * A new object over the module of that name or alias (get): throws
     * IllegalArgumentException "no such logmodule" when there is none, and
     * NullPointerException for a null name.
     */
    private native NativeLogModule getModule0(String name);

    /** Prints str through the module at handle, whatever its level. */
    private static native void output(long module, int level, String str);
}
