package com.quenrix.ox.Services;

import java.util.ArrayList;
import java.util.List;

/**
 * Host side of libox_tx: a transmission is started with {@link #txInit}, its
 * audio pulled with {@link #txGetFrame} (16-bit little-endian PCM at 44100
 * samples per second) and stopped with {@link #txDestroy}. The library reports
 * the outcome of txInit through {@link #eventHandlerStatic}, on the calling
 * thread before txInit returns.
 */
public class Transmitter {
    static {
        System.loadLibrary("ox_tx");
    }

    /** Object kind of a file; the object string is then the file's path. */
    public static final int KIND_FILE = 1;
    /** A text message. */
    public static final int KIND_TEXT = 0;

    public static final int EVENT_PACK_FAILED = 200;
    public static final int EVENT_COMPRESS_FAILED = 201;
    public static final int EVENT_ENCRYPT_FAILED = 202;
    public static final int EVENT_READY = 203;
    public static final int EVENT_FAILED = 204;

    /** 1 when the transmission runs, 0 otherwise. */
    public native int txInit(int kind, String object, int pullBytes, String musicPath);

    /** Fills the first pullBytes bytes of out; 1, or 0 when nothing was taken. */
    public native int txGetFrame(byte[] out);

    public native void txDestroy();

    public native boolean txEnableCompression(boolean on);

    public native boolean txEnableEncryption(boolean on);

    public native void txSetPassphrase(String passphrase);

    public native boolean txIsObjectEncrypted();

    public native void txSetPsychoParams(String musicPath, int level, int volume);

    public native void txEnableMasking(boolean on);

    private static final List<Integer> events = new ArrayList<>();

    /** Called by the library with an event code. */
    static void eventHandlerStatic(int code) {
        synchronized (events) {
            events.add(code);
        }
    }

    /** The events received since the last call, oldest first. */
    public static List<Integer> takeEvents() {
        synchronized (events) {
            List<Integer> copy = new ArrayList<>(events);
            events.clear();
            return copy;
        }
    }
}
