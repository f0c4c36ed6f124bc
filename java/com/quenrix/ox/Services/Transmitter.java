package com.quenrix.ox.Services;

import java.util.ArrayList;
import java.util.List;

/**
 * Host side of libox_tx: a transmission is started with {@link #txInit}, its
 * audio pulled with {@link #txGetFrame} (16-bit PCM in the platform's byte
 * order, 44100 samples per second, one-second frames of 44310 samples one
 * after another) and stopped with {@link #txDestroy}. The library reports the
 * outcome of txInit through {@link #eventHandlerStatic}, on the calling
 * thread before txInit returns.
 *
 * <p><b>One session per process.</b> The native state behind this class is
 * process-wide: whatever the number of instances, there is one transmission
 * at a time. A second {@link #txInit} while one runs is refused (it returns
 * 0); {@link #txDestroy} ends the running one. The settings (compression,
 * encryption, passphrase, music) are process-wide too and take effect at the
 * next {@link #txInit}. Calls are made one at a time, from any thread; a
 * worker thread of the library prepares each next frame while the host plays
 * the current one.
 *
 * <p><b>Masking.</b> Frames pulled through this class are always the plain
 * transmission. {@link #txSetPsychoParams} and {@link #txEnableMasking} pass
 * the music, the level and the volume to the library's music source and store
 * the switch; by design they change no frame this class hands over. A host
 * that wants masked frames generates them with the library's masked frame
 * call (see the C interface and {@code oxtx --music}).
 */
public class Transmitter {
    static {
        System.loadLibrary("ox_tx");
    }

    /** Object kind of a file; the object string is then the file's path. */
    public static final int KIND_FILE = 1;
    /** A text message. */
    public static final int KIND_TEXT = 0;

    /** The object could not be packed (a missing or unreadable file, one above 191737 bytes, a text above 191992). */
    public static final int EVENT_PACK_FAILED = 200;
    /** The capsule could not be compressed. */
    public static final int EVENT_COMPRESS_FAILED = 201;
    /** The capsule could not be encrypted. */
    public static final int EVENT_ENCRYPT_FAILED = 202;
    /** The transmission runs: frames can be pulled. */
    public static final int EVENT_READY = 203;
    /** The transmission could not be started. */
    public static final int EVENT_FAILED = 204;

    /**
     * Prepares a transmission from end to end and starts the frame pump.
     *
     * @param kind {@link #KIND_FILE} for a file; otherwise the kind of a
     *        message ({@link #KIND_TEXT}, or 2, 4, 5, 6 for the other types)
     * @param object the text, or for {@link #KIND_FILE} the file's path
     * @param pullBytes the bytes each {@link #txGetFrame} hands over, 1 to
     *        1048576; an even number keeps the stream whole (an odd pull
     *        copies its last byte from a sample the next pull hands over again)
     * @param musicPath the music file of the masked mode, or "" (see the
     *        class comment: it changes no frame pulled here)
     * @return 1 when the transmission runs, 0 otherwise (the event says why)
     */
    public native int txInit(int kind, String object, int pullBytes, String musicPath);

    /**
     * Hands over the next pullBytes bytes of the transmission.
     *
     * @param out receives the bytes; it must hold at least pullBytes bytes
     *        (a shorter array is left untouched)
     * @return 1 when the bytes were handed over; 0 when no transmission runs,
     *         the array is null or short (nothing is written or taken), or no
     *         samples could be had (the array then holds silence)
     */
    public native int txGetFrame(byte[] out);

    /** Stops the frame pump and frees the transmission; the passphrase stays set. */
    public native void txDestroy();

    /**
     * Switches compression of the capsule (on at load).
     *
     * @param on the new setting
     * @return the setting now in force, from the next {@link #txInit}
     */
    public native boolean txEnableCompression(boolean on);

    /**
     * Switches encryption under the passphrase of {@link #txSetPassphrase} (off at load).
     *
     * @param on the new setting
     * @return the setting now in force, from the next {@link #txInit}
     */
    public native boolean txEnableEncryption(boolean on);

    /**
     * Sets the passphrase for encryption; the library keeps its own copy and
     * wipes the previous one. It is never logged.
     *
     * @param passphrase the passphrase
     */
    public native void txSetPassphrase(String passphrase);

    /**
     * @return while a transmission runs, whether its object was encrypted;
     *         otherwise whether encryption is switched on
     */
    public native boolean txIsObjectEncrypted();

    /**
     * Passes the masked mode's settings to the library's music source (see
     * the class comment: no frame pulled here changes).
     *
     * @param musicPath a 32000 Hz mono 16-bit WAV; a new readable path
     *        restarts the music source with it
     * @param level the psycho level, 0 to 7 (others are refused)
     * @param volume the music volume in tenths, 0 to 10 (others are refused)
     */
    public native void txSetPsychoParams(String musicPath, int level, int volume);

    /**
     * Stores the masking switch; turned on while a transmission runs, it
     * restarts the music source. By design it changes no frame pulled here.
     *
     * @param on the switch
     */
    public native void txEnableMasking(boolean on);

    private static final List<Integer> events = new ArrayList<>();

    /**
     * Called by the library with an event code (one of the EVENT_
     * constants), on the thread of {@link #txInit}.
     *
     * @param code the event
     */
    static void eventHandlerStatic(int code) {
        synchronized (events) {
            events.add(code);
        }
    }

    /**
     * The events received since the last call.
     *
     * @return the event codes, oldest first
     */
    public static List<Integer> takeEvents() {
        synchronized (events) {
            List<Integer> copy = new ArrayList<>(events);
            events.clear();
            return copy;
        }
    }
}
