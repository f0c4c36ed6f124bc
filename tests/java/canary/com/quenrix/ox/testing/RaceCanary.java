package com.quenrix.ox.testing;

/**
 * Two Java threads bump one unguarded native counter at once (see
 * race_probe.cpp); run under ThreadSanitizer, the report of that race is
 * the expected output.
 */
public final class RaceCanary {
    static {
        System.loadLibrary("ox_race_probe");
    }

    private RaceCanary() {
    }

    private static native long bump(int times);

    public static void main(String[] args) throws InterruptedException {
        Thread a = new Thread(() -> bump(100000));
        Thread b = new Thread(() -> bump(100000));
        a.start();
        b.start();
        a.join();
        b.join();
        System.out.println("both threads are done");
    }
}
