package com.quenrix.ox.Services;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** The library driven through JNI as a host drives it, in a real JVM. */
public class TransmitterTest {
    private static final int FRAME_BYTES = 2 * 44310;

    private final Transmitter tx = new Transmitter();

    @Before
    public void setUp() {
        Transmitter.takeEvents();
    }

    @After
    public void tearDown() {
        tx.txDestroy();
        tx.txEnableCompression(true);
        tx.txEnableEncryption(false);
        Transmitter.takeEvents();
    }

    private static List<Integer> events(int... codes) {
        Integer[] boxed = new Integer[codes.length];
        for (int i = 0; i < codes.length; ++i) {
            boxed[i] = codes[i];
        }
        return Arrays.asList(boxed);
    }

    /** The first bytes of the stream, pulled pullBytes at a time. */
    private byte[] stream(String text, int pullBytes, int bytes) {
        assertEquals(1, tx.txInit(0, text, pullBytes, ""));
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        byte[] out = new byte[pullBytes];
        int step = 2 * (pullBytes / 2);
        while (all.size() < bytes) {
            assertEquals(1, tx.txGetFrame(out));
            all.write(out, 0, step);
        }
        tx.txDestroy();
        return Arrays.copyOf(all.toByteArray(), bytes);
    }

    private static File tempFile(String name, byte[] contents) throws IOException {
        File dir = Files.createTempDirectory("oxtx").toFile();
        File f = new File(dir, name);
        Files.write(f.toPath(), contents);
        f.deleteOnExit();
        dir.deleteOnExit();
        return f;
    }

    @Test
    public void freshLibraryReportsEncryptionOff() {
        assertFalse(tx.txIsObjectEncrypted());
        assertTrue(tx.txEnableCompression(true));
        assertFalse(tx.txEnableCompression(false));
    }

    @Test
    public void textTransmissionSendsReadyAndProducesSound() {
        assertEquals(1, tx.txInit(0, "Hello from the JVM", 4096, ""));
        assertEquals(events(Transmitter.EVENT_READY), Transmitter.takeEvents());
        byte[] out = new byte[4096];
        boolean sound = false;
        for (int i = 0; i < 60; ++i) {
            assertEquals(1, tx.txGetFrame(out));
            for (byte b : out) {
                sound |= b != 0;
            }
        }
        assertTrue(sound);
    }

    @Test
    public void pulledStreamIsTheFramesInOrderWhateverThePullSize() {
        String text = "Every pull size gives the same stream.";
        int frames = 5;
        // A pull of one frame's bytes hands over exactly one frame.
        byte[] byFrames = stream(text, FRAME_BYTES, frames * FRAME_BYTES);
        for (int f = 1; f < frames; ++f) {
            assertFalse("frame " + f + " repeats the one before",
                    Arrays.equals(Arrays.copyOfRange(byFrames, (f - 1) * FRAME_BYTES, f * FRAME_BYTES),
                            Arrays.copyOfRange(byFrames, f * FRAME_BYTES, (f + 1) * FRAME_BYTES)));
        }
        for (int pull : new int[] {2, 441, 4096, 12345, 16384}) {
            assertArrayEquals("pull size " + pull, byFrames, stream(text, pull, frames * FRAME_BYTES));
        }
    }

    @Test
    public void fileTransmissionSendsReady() throws IOException {
        byte[] contents = new byte[5000];
        new Random(7).nextBytes(contents);
        File f = tempFile("photo.jpg", contents);
        assertEquals(1, tx.txInit(Transmitter.KIND_FILE, f.getPath(), 8192, null));
        assertEquals(events(Transmitter.EVENT_READY), Transmitter.takeEvents());
        assertEquals(1, tx.txGetFrame(new byte[8192]));
    }

    @Test
    public void missingFileSendsPackFailedThenFailed() {
        assertEquals(0, tx.txInit(Transmitter.KIND_FILE, "/nonexistent/dir/photo.jpg", 8192, ""));
        assertEquals(events(Transmitter.EVENT_PACK_FAILED, Transmitter.EVENT_FAILED), Transmitter.takeEvents());
        assertEquals(0, tx.txGetFrame(new byte[8192]));
    }

    @Test
    public void tooLongTextSendsPackFailedThenFailed() {
        char[] text = new char[191993];
        Arrays.fill(text, 'x');
        assertEquals(0, tx.txInit(0, new String(text), 8192, ""));
        assertEquals(events(Transmitter.EVENT_PACK_FAILED, Transmitter.EVENT_FAILED), Transmitter.takeEvents());
    }

    @Test
    public void encryptionWithoutPassphraseSendsEncryptFailedThenFailed() {
        tx.txEnableEncryption(true);
        assertEquals(0, tx.txInit(0, "secret", 4096, ""));
        assertEquals(events(Transmitter.EVENT_ENCRYPT_FAILED, Transmitter.EVENT_FAILED), Transmitter.takeEvents());
        assertEquals(0, tx.txGetFrame(new byte[4096]));
    }

    @Test
    public void encryptedTransmissionIsReportedEncrypted() {
        assertTrue(tx.txEnableEncryption(true));
        assertTrue(tx.txIsObjectEncrypted());
        tx.txSetPassphrase("correct horse");
        assertEquals(1, tx.txInit(0, "secret", 4096, ""));
        assertEquals(events(Transmitter.EVENT_READY), Transmitter.takeEvents());
        assertFalse(tx.txEnableEncryption(false));
        assertTrue("the running container is encrypted", tx.txIsObjectEncrypted());
        assertEquals(1, tx.txGetFrame(new byte[4096]));
        tx.txDestroy();
        assertFalse(tx.txIsObjectEncrypted());
    }

    @Test
    public void throwingCallbackIsClearedAndLaterEventsStillArrive() {
        ThrowingTransmitter host = new ThrowingTransmitter();
        ThrowingTransmitter.received.clear();
        host.txEnableEncryption(true);
        assertEquals(0, host.txInit(0, "no passphrase", 4096, ""));
        assertEquals(events(Transmitter.EVENT_ENCRYPT_FAILED, Transmitter.EVENT_FAILED), ThrowingTransmitter.received);
        host.txDestroy();
        host.txEnableEncryption(false);
        ThrowingTransmitter.received.clear();
        assertEquals(1, host.txInit(0, "after the exceptions", 4096, ""));
        assertEquals(events(Transmitter.EVENT_READY), ThrowingTransmitter.received);
        assertEquals(1, host.txGetFrame(new byte[4096]));
        host.txDestroy();
        assertTrue("the base class heard nothing", Transmitter.takeEvents().isEmpty());
    }

    @Test
    public void shortOrMissingArrayIsRefusedAndUntouched() {
        assertEquals(1, tx.txInit(0, "short", 4096, ""));
        byte[] small = new byte[4095];
        assertEquals(0, tx.txGetFrame(small));
        assertArrayEquals(new byte[4095], small);
        assertEquals(0, tx.txGetFrame(null));
        assertEquals(1, tx.txGetFrame(new byte[5000]));
    }

    @Test
    public void callsOutOfOrderAreRefused() {
        assertEquals(0, tx.txGetFrame(new byte[4096]));
        tx.txDestroy();
        assertEquals(1, tx.txInit(0, "first", 4096, ""));
        assertEquals(0, tx.txInit(0, "second", 4096, ""));
        assertEquals(events(Transmitter.EVENT_READY), Transmitter.takeEvents());
        tx.txDestroy();
        tx.txDestroy();
        assertEquals(0, tx.txGetFrame(new byte[4096]));
    }

    @Test
    public void musicPathAndMaskingSettingsAreAccepted() {
        char[] longPath = new char[300];
        Arrays.fill(longPath, 'm');
        tx.txSetPsychoParams(new String(longPath), 3, 50);
        tx.txSetPsychoParams("/sdcard/music.wav", 3, 50);
        tx.txEnableMasking(true);
        tx.txEnableMasking(false);
        assertEquals(1, tx.txInit(0, "music", 4096, new String(longPath)));
    }

    @Test
    public void attachingSenderNeedsAPreparedTransmission() {
        assertEquals(1, EventProbe.sendFromNativeThread(777));
        assertTrue(Transmitter.takeEvents().isEmpty());
    }

    @Test
    public void attachingSenderDetachesOnlyTheThreadItAttached() {
        assertEquals(1, tx.txInit(0, "events from elsewhere", 4096, ""));
        Transmitter.takeEvents();
        assertEquals("native thread attached, called, detached", 1, EventProbe.sendFromNativeThread(777));
        assertEquals("Java thread keeps its attachment", 1, EventProbe.sendOnThisThread(778));
        assertEquals(events(777, 778), Transmitter.takeEvents());
        assertEquals(1, tx.txGetFrame(new byte[4096]));
    }
}
