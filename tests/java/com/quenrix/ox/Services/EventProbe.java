package com.quenrix.ox.Services;

/**
 * Calls the library's attaching event sender from native code, and marks for
 * ThreadSanitizer what Thread.start and Thread.join order (it cannot see the
 * JVM's synchronisation): beforeStart on the starting thread, afterStart
 * first on the started one, beforeEnd last on it, afterJoin on the joining
 * thread.
 */
final class EventProbe {
    static {
        System.loadLibrary("ox_event_probe");
    }

    private EventProbe() {}

    /** From a new native thread: set_event's result * 10 + 1 when that thread is detached again afterwards. */
    static native int sendFromNativeThread(int code);

    /** From `threads` new native threads at once, thread i sending code + i: how many sent and were detached again. */
    static native int sendFromNativeThreads(int threads, int code);

    /** From `threads` new native threads at once, each sending code + i `rounds` times: how many sends returned JNI_OK. */
    static native int sendRepeatedlyFromNativeThreads(int threads, int rounds, int code);

    static native void beforeStart();

    static native void afterStart();

    static native void beforeEnd();

    static native void afterJoin();

    /** From this (attached) thread: set_event's result * 10 + 1 when this thread is still attached afterwards. */
    static native int sendOnThisThread(int code);
}
