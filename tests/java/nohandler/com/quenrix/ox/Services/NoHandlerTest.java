package com.quenrix.ox.Services;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;

import org.junit.After;
import org.junit.Test;

/** A host class without eventHandlerStatic gets no events and still transmits. */
public class NoHandlerTest {
    private final Transmitter tx = new Transmitter();

    @After
    public void tearDown() {
        tx.txDestroy();
        tx.txEnableEncryption(false);
    }

    @Test
    public void initialisationCompletesAndFramesFlow() {
        assertEquals(1, tx.txInit(0, "no handler here", 4096, ""));
        byte[] out = new byte[4096];
        boolean sound = false;
        for (int i = 0; i < 40; ++i) {
            assertEquals(1, tx.txGetFrame(out));
            for (byte b : out) {
                sound |= b != 0;
            }
        }
        assertEquals(true, sound);
    }

    @Test
    public void failedPreparationIsReportedByTheResultAlone() {
        tx.txEnableEncryption(true);
        assertEquals(0, tx.txInit(0, "no passphrase", 4096, ""));
        assertFalse(tx.txGetFrame(new byte[4096]) == 1);
    }
}
