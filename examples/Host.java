import com.quenrix.ox.Services.Receiver;
import com.quenrix.ox.Services.Transmitter;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * A Java host: sends a text with the transmitter session and hears it with a
 * receiver in the same process, as two phones would through the air. Run
 * with the jar on the class path and the libraries on java.library.path:
 *
 * <pre>java -cp ox-transmitter.jar:. -Djava.library.path=LIBDIR Host "Hello"</pre>
 */
public final class Host {
    private Host() {
    }

    public static void main(String[] args) {
        String text = args.length > 0 ? args[0] : "Hello from a Java host";
        int pull = 4096;
        Transmitter tx = new Transmitter();
        // One session per process: init, pull, destroy.
        if (tx.txInit(Transmitter.KIND_TEXT, text, pull, "") != 1) {
            System.err.println("the transmission could not be prepared");
            System.exit(1);
        }
        Receiver rx = new Receiver();
        if (rx.rxInit(44100) != 0) {
            System.err.println("no receiver");
            System.exit(1);
        }
        byte[] bytes = new byte[pull];
        short[] pcm = new short[pull / 2];
        byte[] received = null;
        // Two frames of 44310 samples, pulled as a player would.
        for (int pulled = 0; received == null && pulled < 4 * 44310; pulled += pull / 2) {
            if (tx.txGetFrame(bytes) != 1) {
                break;
            }
            ByteBuffer.wrap(bytes).order(ByteOrder.nativeOrder()).asShortBuffer().get(pcm);
            if (rx.rxPush(pcm, pcm.length) > 0) {
                received = rx.rxTakeObject();
            }
        }
        // Silence lets the receiver finish the last frame.
        short[] quiet = new short[pull / 2];
        for (int i = 0; received == null && i < 44; ++i) {
            if (rx.rxPush(quiet, quiet.length) > 0) {
                received = rx.rxTakeObject();
            }
        }
        tx.txDestroy();
        rx.rxDestroy();
        if (received == null) {
            System.err.println("nothing received");
            System.exit(1);
        }
        System.out.println(new String(received, StandardCharsets.UTF_8));
    }
}
