package de.varek;

/**
 * The data-manager bridge's own shutdown hook, registered when libnubokrn4j
 * loads: when the JVM begins to end it tells the bridge, whose waits for its
 * event thread (which Java may stop inside a callback) end from then on.
 */
final class BridgeShutdown extends Thread {
    BridgeShutdown() {
        super("nubokrn4j shutdown");
    }

    @Override
    public void run() {
        jvmEnding();
    }

    private static native void jvmEnding();
}
