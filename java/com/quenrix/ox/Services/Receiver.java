package com.quenrix.ox.Services;

/**
 * Host side of libox_rx: one native receiver per instance. A host starts it
 * with {@link #rxInit} at its microphone's rate, pushes 16-bit samples as they
 * arrive with {@link #rxPush}, takes each decoded object with
 * {@link #rxTakeObject} and ends with {@link #rxDestroy}. Progress and failures
 * arrive at {@link #onEvent} on the pushing thread; a subclass overrides it to
 * hear them.
 *
 * <p>An instance is used from one thread at a time; instances are independent
 * and may run at once on different threads. Misuse (a push before init or
 * after destroy, a second init, null or short arrays) returns an error and
 * does nothing else. The native receiver lives until {@link #rxDestroy}: an
 * instance dropped without it keeps its native memory.
 */
public class Receiver {
    static {
        System.loadLibrary("ox_rx");
    }

    /** Object kind of a text message. */
    public static final int KIND_MESSAGE = 0;
    /** Object kind of a file. */
    public static final int KIND_FILE = 1;

    /** A frame position was examined; the value is the frames seen so far. */
    public static final int EVENT_FRAME = 1;
    /** A frame header checked; the value is its chunk number. */
    public static final int EVENT_HEADER = 2;
    /** An object decoded; the value is the number of objects waiting. */
    public static final int EVENT_OBJECT = 3;
    /** An encrypted object and no passphrase; the value is the container's bytes. */
    public static final int EVENT_NEED_PASSPHRASE = 4;
    /** The object was encrypted under another passphrase; the value is the container's bytes. */
    public static final int EVENT_WRONG_PASSPHRASE = 5;
    /** Deciphered, but its digest is wrong; the value is the container's bytes. */
    public static final int EVENT_DIGEST_MISMATCH = 6;
    /** Decoded, but the object contradicts itself; the value is the container's bytes. */
    public static final int EVENT_CORRUPT = 7;
    /** A container was dropped to stay within the memory budget; the value is its bytes. */
    public static final int EVENT_DROPPED = 8;

    /** A bad argument, or no receiver, or a receiver already there. */
    public static final int ERROR_ARGUMENT = -1;
    /** The native side ran out of memory; the receiver stays usable. */
    public static final int ERROR_NO_MEMORY = -2;
    /** Any other failure; the receiver stays usable. */
    public static final int ERROR_INTERNAL = -3;

    /** Index in {@link #rxGetStats}: frame positions examined. */
    public static final int STAT_FRAMES_SEEN = 0;
    /** Index in {@link #rxGetStats}: frame headers that checked. */
    public static final int STAT_HEADERS_DECODED = 1;
    /** Index in {@link #rxGetStats}: decoding attempts made. */
    public static final int STAT_ATTEMPTS = 2;
    /** Index in {@link #rxGetStats}: containers being gathered. */
    public static final int STAT_CONTAINERS = 3;
    /** Index in {@link #rxGetStats}: coverage of the largest container's coded values, 0 to 1. */
    public static final int STAT_COVERAGE = 4;
    /** Index in {@link #rxGetStats}: the estimated in-band SNR of the last frame, in dB. */
    public static final int STAT_SNR_DB = 5;
    /**
     * Index in {@link #rxGetStats}: the estimated offset of the sender's
     * sampling clock, in ppm (positive: the input runs fast against it).
     */
    public static final int STAT_CLOCK_PPM = 6;
    /** The number of values {@link #rxGetStats} fills. */
    public static final int STAT_COUNT = 7;

    /** The native receiver's address, 0 when there is none; owned by the library. */
    private long nativeHandle;

    /**
     * Starts the native receiver.
     *
     * @param sampleRate the rate of the samples to be pushed, 8000 to 192000
     *        (anything but 44100 is converted inside)
     * @return 0 on success; {@link #ERROR_ARGUMENT} for a bad rate or when
     *         this instance already has a receiver, {@link #ERROR_NO_MEMORY}
     */
    public native int rxInit(int sampleRate);

    /**
     * Sets the passphrase for encrypted objects, replacing (and wiping) the
     * previous one; the library wipes its copy of the bytes once it has them.
     * The caller may wipe the array afterwards.
     *
     * @param passphrase the passphrase's bytes; null or empty for none
     */
    public native void rxSetPassphrase(byte[] passphrase);

    /**
     * Pushes samples; events are reported to {@link #onEvent} before this
     * returns.
     *
     * @param pcm 16-bit samples at the rate given to {@link #rxInit}
     * @param count how many of them, from the start of the array
     * @return the number of objects waiting, or a negative error (no
     *         receiver, a null array, a count below 0 or beyond the array)
     */
    public native int rxPush(short[] pcm, int count);

    /**
     * Takes the oldest decoded object.
     *
     * @return the message's payload or the file's contents; null when none
     *         waits (or when called from {@link #onEvent})
     */
    public native byte[] rxTakeObject();

    /**
     * The name of the last object taken.
     *
     * @return for a file, its transmitted name made safe to create in a folder
     *         (no separators, no leading dots, at most 255 bytes of UTF-8);
     *         "" for a message; null before the first object
     */
    public native String rxObjectName();

    /**
     * The kind of the last object taken.
     *
     * @return {@link #KIND_MESSAGE} or {@link #KIND_FILE}; -1 before the first
     *         object
     */
    public native int rxObjectKind();

    /**
     * The receiver's progress so far, at the indices of the STAT_ constants
     * (counts as whole numbers). May be called from {@link #onEvent}.
     *
     * @param stats receives {@link #STAT_COUNT} values
     * @return {@link #STAT_COUNT}, or {@link #ERROR_ARGUMENT} when there is
     *         no receiver or the array is null or shorter
     */
    public native int rxGetStats(float[] stats);

    /**
     * Ends the native receiver and frees it; its passphrase is wiped. Further
     * calls return errors until the next {@link #rxInit}. Called from
     * {@link #onEvent}, it takes effect when the push returns.
     */
    public native void rxDestroy();

    /**
     * Receives the receiver's events, on the thread that pushes, while
     * {@link #rxPush} runs. Does nothing here; a subclass overrides it. An
     * exception thrown here is reported and cleared.
     *
     * @param code one of the EVENT_ constants
     * @param value the value that comes with the event (see each constant)
     */
    protected void onEvent(int code, int value) {
    }
}
