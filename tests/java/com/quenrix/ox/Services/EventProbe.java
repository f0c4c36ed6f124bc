package com.quenrix.ox.Services;

/** Calls the library's attaching event sender from native code. */
final class EventProbe {
    static {
        System.loadLibrary("ox_event_probe");
    }

    private EventProbe() {}

    /** From a new native thread: set_event's result * 10 + 1 when that thread is detached again afterwards. */
    static native int sendFromNativeThread(int code);

    /** From this (attached) thread: set_event's result * 10 + 1 when this thread is still attached afterwards. */
    static native int sendOnThisThread(int code);
}
