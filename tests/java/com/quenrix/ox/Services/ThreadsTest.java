package com.quenrix.ox.Services;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/**
 * The JNI layer driven from several threads, as hosts drive it: the session
 * handed from thread to thread, a second txInit from another thread, events
 * sent from native threads while the host pulls, receivers pushing on
 * threads of their own at once while a transmission runs. The tsan preset
 * runs this suite with the libraries built under ThreadSanitizer.
 */
public class ThreadsTest {
    private static final int PULL = 4096;
    private static final int FRAME_SAMPLES = 44310;
    private static final int QUIET = 44100 / 4;

    private final Transmitter tx = new Transmitter();

    /** A host class that records the thread each event arrives on. */
    static class Recording extends Transmitter {
        static final List<Thread> threads = new ArrayList<>();
        static final List<Integer> codes = new ArrayList<>();

        static void eventHandlerStatic(int code) {
            synchronized (codes) {
                codes.add(code);
                threads.add(Thread.currentThread());
            }
        }

        static void clear() {
            synchronized (codes) {
                codes.clear();
                threads.clear();
            }
        }
    }

    /** A receiver that records its events and the threads they arrive on. */
    static class Listening extends Receiver {
        final List<Integer> codes = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();

        @Override
        protected void onEvent(int code, int value) {
            codes.add(code);
            threads.add(Thread.currentThread());
        }
    }

    @Before
    public void setUp() {
        Transmitter.takeEvents();
        Recording.clear();
    }

    @After
    public void tearDown() {
        tx.txDestroy();
        Transmitter.takeEvents();
    }

    /**
     * Runs the bodies on new threads, all at once, and rethrows the first
     * failure. The start and the join are marked for ThreadSanitizer (see
     * EventProbe), which orders nothing else between the threads.
     */
    private static void together(Runnable... bodies) throws Throwable {
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread[] threads = new Thread[bodies.length];
        for (int i = 0; i < bodies.length; ++i) {
            Runnable body = bodies[i];
            threads[i] = new Thread(() -> {
                EventProbe.afterStart();
                try {
                    body.run();
                } catch (Throwable t) {
                    failure.compareAndSet(null, t);
                } finally {
                    EventProbe.beforeEnd();
                }
            });
        }
        EventProbe.beforeStart();
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
        EventProbe.afterJoin();
        if (failure.get() != null) {
            throw failure.get();
        }
    }

    /** Pulls `pulls` buffers of the running transmission. */
    private static byte[] pulls(Transmitter host, int pulls) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        byte[] out = new byte[PULL];
        for (int i = 0; i < pulls; ++i) {
            assertEquals("pull " + i, 1, host.txGetFrame(out));
            all.write(out, 0, PULL);
        }
        return all.toByteArray();
    }

    /** The first `pulls` buffers of the text's transmission, all on this thread. */
    private byte[] reference(String text, int pulls) {
        assertEquals(1, tx.txInit(Transmitter.KIND_TEXT, text, PULL, ""));
        byte[] stream = pulls(tx, pulls);
        tx.txDestroy();
        Transmitter.takeEvents();
        return stream;
    }

    /** Silence, the text's transmission (two frames), silence. */
    private short[] signal(String text) {
        byte[] bytes = reference(text, 2 * FRAME_SAMPLES * 2 / PULL + 1);
        short[] pcm = new short[QUIET + bytes.length / 2 + QUIET];
        ByteBuffer.wrap(bytes).order(ByteOrder.nativeOrder()).asShortBuffer().get(pcm, QUIET, bytes.length / 2);
        return pcm;
    }

    /** Pushes pcm[from..to) in buffers of the sizes given, in turn; the last push's result. */
    private static int push(Receiver r, short[] pcm, int from, int to, int... sizes) {
        int waiting = 0;
        int k = 0;
        for (int at = from; at < to; ) {
            int n = Math.min(sizes[k++ % sizes.length], to - at);
            waiting = r.rxPush(Arrays.copyOfRange(pcm, at, at + n), n);
            assertTrue("push returned " + waiting, waiting >= 0);
            at += n;
        }
        return waiting;
    }

    private static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    @Test
    public void sessionHandedFromThreadToThreadGivesTheSameStream() throws Throwable {
        String text = "one transmission, three threads";
        byte[] expected = reference(text, 60);
        Recording host = new Recording();
        Thread[] initThread = new Thread[1];
        ByteArrayOutputStream got = new ByteArrayOutputStream();
        together(() -> {
            initThread[0] = Thread.currentThread();
            assertEquals(1, host.txInit(Transmitter.KIND_TEXT, text, PULL, ""));
        });
        together(() -> got.write(pulls(host, 25), 0, 25 * PULL));
        together(() -> {
            got.write(pulls(host, 35), 0, 35 * PULL);
            host.txDestroy();
        });
        assertArrayEquals(expected, got.toByteArray());
        assertEquals(Arrays.asList(Transmitter.EVENT_READY), Recording.codes);
        assertEquals(Arrays.asList(initThread[0]), Recording.threads);
        assertEquals(0, host.txGetFrame(new byte[PULL]));
    }

    @Test
    public void secondInitFromAnotherThreadIsRefusedAndChangesNothing() throws Throwable {
        String text = "the one session";
        byte[] expected = reference(text, 40);
        assertEquals(1, tx.txInit(Transmitter.KIND_TEXT, text, PULL, ""));
        assertEquals(Arrays.asList(Transmitter.EVENT_READY), Transmitter.takeEvents());
        byte[] first = pulls(tx, 20);
        Recording other = new Recording();
        for (int attempt = 0; attempt < 3; ++attempt) {
            together(() -> assertEquals(0, other.txInit(Transmitter.KIND_TEXT, "an intruder", PULL, "")));
        }
        assertTrue("a refused init reports nothing", Recording.codes.isEmpty());
        byte[] rest = pulls(tx, 20);
        byte[] got = Arrays.copyOf(first, first.length + rest.length);
        System.arraycopy(rest, 0, got, first.length, rest.length);
        assertArrayEquals(expected, got);

        // Ended from another thread, the session can be started from a third.
        together(tx::txDestroy);
        assertEquals(0, tx.txGetFrame(new byte[PULL]));
        together(() -> {
            assertEquals(1, other.txInit(Transmitter.KIND_TEXT, text, PULL, ""));
            assertArrayEquals(Arrays.copyOf(expected, 5 * PULL), pulls(other, 5));
        });
        assertEquals(Arrays.asList(Transmitter.EVENT_READY), Recording.codes);
    }

    @Test
    public void eventsFromNativeThreadsArriveWhileTheHostPulls() throws Throwable {
        String text = "pulled while others send";
        byte[] expected = reference(text, 50);
        assertEquals(1, tx.txInit(Transmitter.KIND_TEXT, text, PULL, ""));
        Transmitter.takeEvents();
        int senders = 6;
        int[] result = new int[1];
        byte[][] got = new byte[1][];
        together(() -> got[0] = pulls(tx, 50), () -> result[0] = EventProbe.sendFromNativeThreads(senders, 900));
        assertArrayEquals(expected, got[0]);
        assertEquals("every native thread sent and was detached again", senders, result[0]);
        List<Integer> events = Transmitter.takeEvents();
        events.sort(null);
        List<Integer> sent = new ArrayList<>();
        for (int i = 0; i < senders; ++i) {
            sent.add(900 + i);
        }
        assertEquals(sent, events);
    }

    @Test
    public void eventsFromNativeThreadsWhileSessionsComeAndGoAreSentOrDropped() throws Throwable {
        // Each session's host reference is released by its destroy while
        // other threads are sending through it: a send either reaches the
        // handler or finds no session, and never uses a released reference
        // (which -Xcheck:jni would report as a fatal error).
        int senders = 4;
        int rounds = 300;
        int[] fine = new int[1];
        together(() -> {
            for (int i = 0; i < 40; ++i) {
                assertEquals(1, tx.txInit(Transmitter.KIND_TEXT, "comes and goes", PULL, ""));
                tx.txDestroy();
            }
        }, () -> fine[0] = EventProbe.sendRepeatedlyFromNativeThreads(senders, rounds, 900));
        assertEquals("every send succeeded or had no session", senders * rounds, fine[0]);
        for (int code : Transmitter.takeEvents()) {
            assertTrue("event " + code, code == Transmitter.EVENT_READY || (code >= 900 && code < 900 + senders));
        }
    }

    @Test
    public void receiversOnThreadsOfTheirOwnDecodeAtOnceWhileATransmissionRuns() throws Throwable {
        String[] texts = {"first of three", "the second one", "and a third, a little longer"};
        short[][] signals = new short[texts.length][];
        for (int i = 0; i < texts.length; ++i) {
            signals[i] = signal(texts[i]);
        }
        String running = "sent meanwhile";
        byte[] expected = reference(running, 40);
        assertEquals(1, tx.txInit(Transmitter.KIND_TEXT, running, PULL, ""));
        Transmitter.takeEvents();

        Runnable[] bodies = new Runnable[texts.length + 1];
        for (int i = 0; i < texts.length; ++i) {
            int which = i;
            bodies[i] = () -> {
                Listening r = new Listening();
                assertEquals(0, r.rxInit(44100));
                short[] pcm = signals[which];
                assertEquals(1, push(r, pcm, 0, pcm.length, 1000 + 777 * which, 4096));
                assertArrayEquals(utf8(texts[which]), r.rxTakeObject());
                r.rxDestroy();
                assertTrue(r.codes.contains(Receiver.EVENT_OBJECT));
                for (Thread t : r.threads) {
                    assertSame("events on the pushing thread", Thread.currentThread(), t);
                }
            };
        }
        byte[][] got = new byte[1][];
        bodies[texts.length] = () -> got[0] = pulls(tx, 40);
        together(bodies);
        assertArrayEquals(expected, got[0]);
    }

    @Test
    public void receiverHandedFromThreadToThreadKeepsItsState() throws Throwable {
        String text = "one receiver, five threads";
        short[] pcm = signal(text);
        Listening r = new Listening();
        byte[] passphrase = utf8("unused here");
        together(() -> assertEquals(0, r.rxInit(44100)));
        together(() -> r.rxSetPassphrase(passphrase));
        together(() -> push(r, pcm, 0, pcm.length / 2, 3333));
        together(() -> assertEquals(1, push(r, pcm, pcm.length / 2, pcm.length, 5555)));
        together(() -> {
            assertArrayEquals(utf8(text), r.rxTakeObject());
            assertEquals(Receiver.KIND_MESSAGE, r.rxObjectKind());
            assertEquals("", r.rxObjectName());
        });
        together(r::rxDestroy);
        assertEquals(Receiver.ERROR_ARGUMENT, r.rxPush(new short[4], 4));
        assertEquals(1, r.codes.stream().filter(c -> c == Receiver.EVENT_OBJECT).count());
    }
}
