// SPDX-License-Identifier: Apache-2.0
//
// The Java side of the libraries, through velmo.jar: logging through a
// native log module, the process id, and counter time.
//
// Build and run against an installed tree PREFIX (cmake --install ...
// --prefix PREFIX; the libraries are in PREFIX/lib, or in the directory
// that the install chose for libraries):
//
//   javac -cp PREFIX/share/java/velmo.jar -d classes VelmoExample.java
//   java -cp PREFIX/share/java/velmo.jar:classes \
//        -Djava.library.path=PREFIX/lib VelmoExample
//
// Nothing else is needed: the classes of the jar load libvelutil from
// java.library.path themselves, and libvelutil brings libvelosal up.
// The program checks what it sees and exits with 1 when something is off.

import norvane.velmo.log.NativeLogModule;
import norvane.velmo.os.Process;
import norvane.velmo.os.Timing;

public final class VelmoExample {
    private VelmoExample() {}

    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("example failed: " + what);
            failures++;
        }
    }

    public static void main(String[] args) {
        logging();
        processAndTime();
        System.exit(failures == 0 ? 0 : 1);
    }

    private static void logging() {
        // Every native library declares its log modules; Java code logs
        // through them by name. "util" is libvelutil's own module; a
        // runtime's Java code uses the modules of its own native libraries.
        String[] names = NativeLogModule.getModuleNames();
        System.out.println("log modules: " + String.join(", ", names));
        NativeLogModule log = NativeLogModule.get("util");

        // The level is the one the native log sites test: MSG_WARN unless a
        // log configuration string said otherwise.
        check(log.getLevel() == NativeLogModule.MSG_WARN, "util starts at MSG_WARN");
        log.warn("a warning from Java, decorated like every native log line");
        log.info("left out: the module prints up to MSG_WARN");

        // Each logging call tests the level first and crosses into native
        // code only for a message the module prints. For a message that
        // costs something to make, hand over a function: it is called only
        // when the message is printed.
        int[] made = {0};
        log.log(NativeLogModule.MSG_DEBUG, () -> {
            made[0]++;
            return "never made at MSG_WARN";
        });
        check(made[0] == 0, "a left-out message is not made");

        // Setting the level from Java changes it for native code too.
        log.setLevel(NativeLogModule.MSG_INFO);
        log.info("printed now that util is at MSG_INFO");
        check(log.isEnabled(NativeLogModule.MSG_INFO), "util prints MSG_INFO");
        log.setLevel(log.getDefaultLevel());

        try {
            NativeLogModule.get("no-such-module");
            check(false, "an unknown module name is refused");
        } catch (IllegalArgumentException expected) {
            System.out.println("unknown module: " + expected.getMessage());
        }
    }

    private static void processAndTime() {
        System.out.println("process id: " + Process.getpid());
        check(Process.getpid() == ProcessHandle.current().pid(), "the process id is the VM's");

        // init binds counterTime and hands back the ticks per second that
        // convert it. A runtime calls it once the native libraries have
        // settled their time source; before that the frequency may still
        // change (module "timing" says so at MSG_INFO).
        long ticksPerSecond = Timing.init();
        check(ticksPerSecond > 0, "the counter has a frequency");
        long start = Timing.counterTime();
        long sum = 0;
        for (int i = 0; i < 1_000_000; i++)
            sum += i % 7;
        long ticks = Timing.counterTime() - start;
        System.out.printf("a million steps (sum %d) in %.1f us at %d ticks per second%n", sum,
                          ticks * 1e6 / ticksPerSecond, ticksPerSecond);
    }
}
