package com.quenrix.ox.Services;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;

import java.util.Arrays;

import org.junit.After;
import org.junit.Test;

/**
 * Runs in a JVM whose compressContainer always fails (a preloaded stand-in):
 * the host gets 201 and then 204, on its own thread before txInit returns,
 * and no transmission runs.
 */
public class CompressionFailureTest {
    private final Transmitter tx = new Transmitter();

    @After
    public void tearDown() {
        tx.txDestroy();
        tx.txEnableCompression(true);
        tx.txEnableEncryption(false);
        Transmitter.takeEvents();
    }

    @Test
    public void failedCompressionSends201Then204AndNoSound() {
        assertEquals(0, tx.txInit(0, "Hello", 4096, ""));
        assertEquals(Arrays.asList(Transmitter.EVENT_COMPRESS_FAILED, Transmitter.EVENT_FAILED),
                Transmitter.takeEvents());
        assertEquals(0, tx.txGetFrame(new byte[4096]));
        assertFalse(tx.txIsObjectEncrypted());
    }

    @Test
    public void withCompressionOffTheSameTextIsSent() {
        tx.txEnableCompression(false);
        assertEquals(1, tx.txInit(0, "Hello", 4096, ""));
        assertEquals(Arrays.asList(Transmitter.EVENT_READY), Transmitter.takeEvents());
        assertEquals(1, tx.txGetFrame(new byte[4096]));
    }
}
