// SPDX-License-Identifier: Apache-2.0
// Loads the two libraries with System.loadLibrary in the order given on the
// command line ("velosal velutil" or "velutil velosal"), then prints the
// start-up report of the JNI probe.
public class StartupProbe {
    static native String report();

    public static void main(String[] args) {
        for (String name : args)
            System.loadLibrary(name);
        System.loadLibrary("velmo_jni_probe");
        System.out.print(report());
    }
}
