package com.quenrix.ox.Services;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

import org.junit.After;
import org.junit.Test;

/**
 * The receiver driven through JNI in a real JVM: the transmitter's pulled
 * stream, pushed in odd-sized buffers, comes back as the objects sent.
 */
public class ReceiverTest {
    private static final int FRAME_SAMPLES = 44310;
    private static final int QUIET = 44100 / 4;

    private final Transmitter tx = new Transmitter();
    private final List<Receiver> receivers = new ArrayList<>();

    @After
    public void tearDown() {
        tx.txDestroy();
        tx.txEnableCompression(true);
        tx.txEnableEncryption(false);
        Transmitter.takeEvents();
        for (Receiver r : receivers) {
            r.rxDestroy();
        }
    }

    /** A receiver that records its events and the threads they arrive on. */
    static class Listening extends Receiver {
        final List<int[]> events = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();

        @Override
        protected void onEvent(int code, int value) {
            events.add(new int[] {code, value});
            threads.add(Thread.currentThread());
        }

        int count(int code) {
            int n = 0;
            for (int[] e : events) {
                n += e[0] == code ? 1 : 0;
            }
            return n;
        }
    }

    private <R extends Receiver> R started(R r) {
        receivers.add(r);
        assertEquals(0, r.rxInit(44100));
        return r;
    }

    /** Silence, `frames` frames of the transmitter's stream, silence. */
    private short[] pulled(int kind, String object, int frames) {
        int pull = 4096;
        assertEquals(1, tx.txInit(kind, object, pull, ""));
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        byte[] out = new byte[pull];
        while (all.size() < 2 * frames * FRAME_SAMPLES) {
            assertEquals(1, tx.txGetFrame(out));
            all.write(out, 0, pull);
        }
        tx.txDestroy();
        byte[] bytes = all.toByteArray();
        short[] pcm = new short[QUIET + bytes.length / 2 + QUIET];
        ByteBuffer.wrap(bytes).order(ByteOrder.nativeOrder()).asShortBuffer().get(pcm, QUIET, bytes.length / 2);
        return pcm;
    }

    /** Pushes pcm in buffers of the sizes given, in turn, each copied into a longer array. */
    private static int push(Receiver r, short[] pcm, int... sizes) {
        int waiting = 0;
        int k = 0;
        for (int at = 0; at < pcm.length; ) {
            int n = Math.min(sizes[k++ % sizes.length], pcm.length - at);
            short[] buffer = new short[n + 7];
            System.arraycopy(pcm, at, buffer, 0, n);
            waiting = r.rxPush(buffer, n);
            assertTrue("push returned " + waiting, waiting >= 0);
            at += n;
        }
        return waiting;
    }

    @Test
    public void textArrivesFromOddSizedBuffers() {
        String text = "Hello from the JVM, through the air and back";
        Receiver r = started(new Receiver());
        assertEquals(1, push(r, pulled(0, text, 2), 1, 333, 4097, 65537, 17));
        assertArrayEquals(text.getBytes(StandardCharsets.UTF_8), r.rxTakeObject());
        assertEquals(Receiver.KIND_MESSAGE, r.rxObjectKind());
        assertEquals("", r.rxObjectName());
        assertNull(r.rxTakeObject());
        assertEquals(Receiver.KIND_MESSAGE, r.rxObjectKind());
    }

    @Test
    public void statsFollowTheReception() {
        Receiver r = started(new Receiver());
        float[] stats = new float[Receiver.STAT_COUNT + 1];
        assertEquals(Receiver.STAT_COUNT, r.rxGetStats(stats));
        assertEquals(0f, stats[Receiver.STAT_FRAMES_SEEN], 0f);
        assertEquals(1, push(r, pulled(0, "counted", 2), 4096));
        assertEquals(Receiver.STAT_COUNT, r.rxGetStats(stats));
        assertTrue(stats[Receiver.STAT_FRAMES_SEEN] >= 1);
        assertTrue(stats[Receiver.STAT_HEADERS_DECODED] >= 1);
        assertTrue(stats[Receiver.STAT_ATTEMPTS] >= 1);
        assertTrue("coverage " + stats[Receiver.STAT_COVERAGE], stats[Receiver.STAT_COVERAGE] > 0.5f);
        assertTrue("snr " + stats[Receiver.STAT_SNR_DB], stats[Receiver.STAT_SNR_DB] > 20f);
        assertEquals(0f, stats[Receiver.STAT_CLOCK_PPM], 20f);
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxGetStats(new float[Receiver.STAT_COUNT - 1]));
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxGetStats(null));
        r.rxDestroy();
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxGetStats(stats));
    }

    @Test
    public void fileArrivesWithItsName() throws IOException {
        byte[] contents = new byte[300];
        new Random(11).nextBytes(contents);
        File dir = Files.createTempDirectory("oxrx").toFile();
        File f = new File(dir, "r\u00e9sum\u00e9.bin");
        Files.write(f.toPath(), contents);
        short[] pcm;
        try {
            pcm = pulled(Transmitter.KIND_FILE, f.getPath(), 3);
        } finally {
            f.delete();
            dir.delete();
        }
        Receiver r = started(new Receiver());
        assertEquals(1, push(r, pcm, 999, 12345));
        assertArrayEquals(contents, r.rxTakeObject());
        assertEquals(Receiver.KIND_FILE, r.rxObjectKind());
        assertEquals("r\u00e9sum\u00e9.bin", r.rxObjectName());
    }

    @Test
    public void encryptedObjectNeedsTheRightPassphrase() {
        tx.txEnableEncryption(true);
        tx.txSetPassphrase("open sesame");
        short[] pcm = pulled(0, "under a passphrase", 3);

        byte[] right = "open sesame".getBytes(StandardCharsets.UTF_8);
        Listening withRight = started(new Listening());
        withRight.rxSetPassphrase(right);
        assertEquals(1, push(withRight, pcm, 2047, 5001));
        assertArrayEquals("under a passphrase".getBytes(StandardCharsets.UTF_8), withRight.rxTakeObject());
        assertEquals(0, withRight.count(Receiver.EVENT_NEED_PASSPHRASE) + withRight.count(Receiver.EVENT_WRONG_PASSPHRASE));

        Listening without = started(new Listening());
        assertEquals(0, push(without, pcm, 4096));
        assertNull(without.rxTakeObject());
        assertTrue(without.count(Receiver.EVENT_NEED_PASSPHRASE) >= 1);
        assertEquals(0, without.count(Receiver.EVENT_OBJECT));

        Listening wrong = started(new Listening());
        wrong.rxSetPassphrase("close sesame".getBytes(StandardCharsets.UTF_8));
        assertEquals(0, push(wrong, pcm, 4096));
        assertNull(wrong.rxTakeObject());
        assertTrue(wrong.count(Receiver.EVENT_WRONG_PASSPHRASE) >= 1);

        // A null passphrase is none.
        Listening cleared = started(new Listening());
        cleared.rxSetPassphrase(right);
        cleared.rxSetPassphrase(null);
        assertEquals(0, push(cleared, pcm, 4096));
        assertTrue(cleared.count(Receiver.EVENT_NEED_PASSPHRASE) >= 1);
    }

    @Test
    public void subclassHearsEventsInOrderOnThePushingThread() {
        Listening r = started(new Listening());
        assertEquals(1, push(r, pulled(0, "events", 2), 3001));
        assertTrue(r.events.size() >= 2);
        assertEquals(Receiver.EVENT_FRAME, r.events.get(0)[0]);
        int frames = 0;
        for (int[] e : r.events) {
            if (e[0] == Receiver.EVENT_FRAME) {
                assertTrue("frames seen rise", e[1] > frames);
                frames = e[1];
            }
        }
        assertEquals(1, r.count(Receiver.EVENT_OBJECT));
        for (int[] e : r.events) {
            if (e[0] == Receiver.EVENT_OBJECT) {
                assertEquals(1, e[1]);
            }
        }
        for (Thread t : r.threads) {
            assertSame(Thread.currentThread(), t);
        }
    }

    /** Handlers that throw, or call back into their own receiver. */
    static class Unruly extends Receiver {
        int calls;
        int pushResult = 0;
        byte[] taken = new byte[0];
        boolean destroyOnObject;

        @Override
        protected void onEvent(int code, int value) {
            ++calls;
            pushResult = rxPush(new short[4], 4);
            taken = rxTakeObject();
            if (destroyOnObject && code == EVENT_OBJECT) {
                rxDestroy();
            }
            throw new IllegalStateException("thrown by the host's handler");
        }
    }

    @Test
    public void handlersThatThrowOrReenterDoNoHarm() {
        short[] pcm = pulled(0, "unruly", 2);
        Unruly r = started(new Unruly());
        assertEquals(1, push(r, pcm, 4096));
        assertTrue(r.calls > 0);
        assertEquals(Receiver.ERROR_ARGUMENT, r.pushResult);
        assertNull(r.taken);
        assertArrayEquals("unruly".getBytes(StandardCharsets.UTF_8), r.rxTakeObject());

        Unruly destroyer = started(new Unruly());
        destroyer.destroyOnObject = true;
        short[] all = new short[pcm.length];
        System.arraycopy(pcm, 0, all, 0, pcm.length);
        int result = destroyer.rxPush(all, all.length);
        assertTrue(result >= 0);
        assertEquals(Receiver.ERROR_ARGUMENT, destroyer.rxPush(all, 10));
        assertNull(destroyer.rxTakeObject());
        assertEquals(0, destroyer.rxInit(44100));
    }

    @Test
    public void misuseReturnsErrors() {
        Receiver r = new Receiver();
        receivers.add(r);
        short[] pcm = new short[100];
        // Before init.
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(pcm, 100));
        assertNull(r.rxTakeObject());
        assertNull(r.rxObjectName());
        assertEquals(-1, r.rxObjectKind());
        r.rxSetPassphrase("x".getBytes(StandardCharsets.UTF_8));
        r.rxDestroy();
        // Bad rates.
        for (int rate : new int[] {7999, 192001, 0, -1, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            assertEquals("rate " + rate, Receiver.ERROR_ARGUMENT, r.rxInit(rate));
        }
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(pcm, 100));
        // Init, then twice.
        assertEquals(0, r.rxInit(48000));
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxInit(44100));
        // Null and short arrays, bad counts.
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(null, 0));
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(null, 10));
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(pcm, 101));
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(pcm, -1));
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(new short[0], 1));
        assertEquals(0, r.rxPush(pcm, 100));
        assertEquals(0, r.rxPush(pcm, 0));
        assertEquals(0, r.rxPush(new short[0], 0));
        r.rxSetPassphrase(new byte[0]);
        assertNull(r.rxTakeObject());
        // Destroy twice, then every call is an error again, and init works anew.
        r.rxDestroy();
        r.rxDestroy();
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(pcm, 100));
        assertNull(r.rxTakeObject());
        assertEquals(0, r.rxInit(8000));
    }
}
