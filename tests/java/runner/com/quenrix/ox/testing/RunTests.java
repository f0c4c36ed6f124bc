package com.quenrix.ox.testing;

import org.junit.internal.TextListener;
import org.junit.runner.JUnitCore;
import org.junit.runner.Result;

/**
 * Runs the JUnit classes named on the command line and prints what
 * JUnitCore prints. After a success main returns, so that the JVM ends
 * through the launcher's main thread, which joins the Java threads first:
 * System.exit would run the libraries' static destructors on a JVM thread
 * whose ordering with the test threads ThreadSanitizer cannot see.
 */
public final class RunTests {
    private RunTests() {
    }

    public static void main(String[] args) throws ClassNotFoundException {
        Class<?>[] classes = new Class<?>[args.length];
        for (int i = 0; i < args.length; ++i) {
            classes[i] = Class.forName(args[i]);
        }
        JUnitCore core = new JUnitCore();
        core.addListener(new TextListener(System.out));
        Result result = core.run(classes);
        if (!result.wasSuccessful()) {
            System.exit(1);
        }
    }
}
