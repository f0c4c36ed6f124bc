package com.quenrix.ox.Services;

/** A host class with the library's native methods and no eventHandlerStatic. */
public class Transmitter {
    static {
        System.loadLibrary("ox_tx");
    }

    public native int txInit(int kind, String object, int pullBytes, String musicPath);

    public native int txGetFrame(byte[] out);

    public native void txDestroy();

    public native boolean txEnableCompression(boolean on);

    public native boolean txEnableEncryption(boolean on);

    public native void txSetPassphrase(String passphrase);

    public native boolean txIsObjectEncrypted();

    public native void txSetPsychoParams(String musicPath, int level, int volume);

    public native void txEnableMasking(boolean on);
}
