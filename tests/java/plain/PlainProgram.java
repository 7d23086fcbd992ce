// SPDX-License-Identifier: Apache-2.0
import norvane.velmo.log.NativeLogModule;
import norvane.velmo.os.Process;
import norvane.velmo.os.Timing;

/**
 * A program as its user writes it: velmo.jar on the class path, the two
 * libraries in a directory of java.library.path, nothing loaded by hand.
 * It uses the one class its argument names ("log", "process" or "timing"),
 * so that each is shown to bind its natives on its own.
 */
public final class PlainProgram {
    private PlainProgram() {}

    public static void main(String[] args) {
        switch (args[0]) {
            case "log": {
                NativeLogModule util = NativeLogModule.get("util");
                util.warn("printed from Java");
                util.info("left out at the default level");
                System.out.println("modules: " + String.join(",", NativeLogModule.getModuleNames()));
                break;
            }
            case "process":
                System.out.println("pid is the VM's: "
                                   + (Process.getpid() == ProcessHandle.current().pid()));
                break;
            case "timing": {
                long frequency = Timing.init();
                long first = Timing.counterTime();
                long second = Timing.counterTime();
                System.out.println("frequency: " + (frequency > 0 ? "positive" : frequency));
                System.out.println("counter: " + (second >= first ? "forward" : "backward"));
                break;
            }
            default:
                throw new IllegalArgumentException("no class " + args[0]);
        }
    }
}
