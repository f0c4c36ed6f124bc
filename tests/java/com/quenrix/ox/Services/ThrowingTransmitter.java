package com.quenrix.ox.Services;

import java.util.ArrayList;
import java.util.List;

/** A host whose callback throws after recording the event. */
public class ThrowingTransmitter extends Transmitter {
    static final List<Integer> received = new ArrayList<>();

    static void eventHandlerStatic(int code) {
        synchronized (received) {
            received.add(code);
        }
        throw new IllegalStateException("host callback failed for event " + code);
    }
}
