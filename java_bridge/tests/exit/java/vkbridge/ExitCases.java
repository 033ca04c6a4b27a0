package vkbridge;

import de.varek.VkdmKrnReader;

/**
 * An application whose process ends while the bridge's serial-line and USB
 * listeners are registered or busy, run by the exit launcher as its main class.
 * Arguments: the case, the simulated reader's pseudo-terminal ("/dev/pts/N"), its
 * TCP port on 127.0.0.1, and the id of a USB reader on the simulated bus. Each
 * step is printed as a line "case: ..."; a case that does not get as far as its
 * end exits with 2.
 */
public final class ExitCases {
    /** Plugs a further reader with this id into the simulated bus (the launcher's). */
    static native void plugUsbReader(long deviceId);

    private static final long WAIT_MS = 20_000;

    private static String ptyPath;
    private static int tcpPort;
    private static long usbId;

    /**
     * Counts the serial-line callbacks; each callback takes a millisecond, as a
     * listener that does some work would, or exits when told to.
     */
    static final class Listener extends VkdmKrnReader {
        volatile int exitInComm;
        volatile int exitInUsb;
        private int commEvents;

        @Override
        public void onVkdmCommEvent(int event, int portNumber, int state) {
            arrived(exitInComm, "serial-line");
            synchronized (this) {
                ++commEvents;
                notifyAll();
            }
        }

        @Override
        public void onVkdmUsbEvent(int event, int deviceHandle, long deviceId) {
            arrived(exitInUsb, "USB");
        }

        private static void arrived(int exitCode, String kind) {
            if (exitCode != 0) {
                say("System.exit inside a " + kind + " callback");
                System.exit(exitCode);
            }
            try {
                Thread.sleep(1);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }

        synchronized void awaitCommEvents(int count) throws InterruptedException {
            final long deadline = System.currentTimeMillis() + WAIT_MS;
            while (commEvents < count) {
                final long left = deadline - System.currentTimeMillis();
                if (left <= 0) fail("only " + commEvents + " serial-line events");
                wait(left);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        ptyPath = args[1];
        tcpPort = Integer.parseInt(args[2]);
        usbId = Long.parseLong(args[3], 16);
        final Listener listener = new Listener();
        switch (args[0]) {
        case "exit-in-comm-callback": {
            final int serial = serialModule();
            expect(VkdmKrnReader.AddCOMMEventListener(serial, listener, 4), "AddCOMMEventListener");
            listener.exitInComm = 41;
            say("RTS on");
            VkdmKrnReader.SetPortPara(serial, "SetRTS", "ON");
            Thread.sleep(WAIT_MS);
            fail("no serial-line callback");
            break;
        }
        case "exit-in-usb-callback": {
            final int usb = VkdmKrnReader.Init();
            expect(VkdmKrnReader.AddUSBEventListener(usb, listener, 1), "AddUSBEventListener");
            listener.exitInUsb = 42;
            say("a reader plugged in");
            plugUsbReader(usbId + 1);
            Thread.sleep(WAIT_MS);
            fail("no USB callback");
            break;
        }
        case "exit-while-lines-change": {
            final int serial = listenToEverything(listener);
            changeLines(serial, false);
            listener.awaitCommEvents(20);
            say("System.exit while serial-line events are delivered");
            System.exit(43);
            break;
        }
        case "main-returns-while-lines-change": {
            final int serial = listenToEverything(listener);
            changeLines(serial, true);
            listener.awaitCommEvents(20);
            say("main returns while a daemon thread changes lines");
            return;
        }
        case "exit-with-modules-listening": {
            listenToEverything(listener);
            say("System.exit with modules listening");
            System.exit(44);
            break;
        }
        case "exit-with-usb-listeners-only": {
            // The USB library is opened by the core alone, for the listeners.
            final int usb = VkdmKrnReader.Init();
            for (int event : new int[] {1, 2})
                expect(VkdmKrnReader.AddUSBEventListener(usb, listener, event), "AddUSBEventListener");
            say("System.exit with USB listeners only");
            System.exit(45);
            break;
        }
        default:
            fail("unknown case " + args[0]);
        }
    }

    /**
     * A module on each port (serial, TCP, USB), listening to both serial lines and
     * both USB events, and one listening to USB events without a connection. The
     * serial module's handle.
     */
    private static int listenToEverything(Listener listener) {
        final int serial = serialModule();
        for (int event : new int[] {4, 5})
            expect(VkdmKrnReader.AddCOMMEventListener(serial, listener, event), "AddCOMMEventListener");
        final int tcp = VkdmKrnReader.Init();
        expect(VkdmKrnReader.ConnectTCP(tcp, "127.0.0.1", tcpPort), "ConnectTCP");
        final int usb = VkdmKrnReader.Init();
        expect(VkdmKrnReader.ConnectUSB(usb, usbId), "ConnectUSB");
        final int unconnected = VkdmKrnReader.Init();
        for (int event : new int[] {1, 2}) {
            expect(VkdmKrnReader.AddUSBEventListener(usb, listener, event), "AddUSBEventListener");
            expect(VkdmKrnReader.AddUSBEventListener(unconnected, listener, event), "AddUSBEventListener");
        }
        say("modules connected and listening");
        return serial;
    }

    /** Sets RTS and DTR on and off again and again, on a thread of its own. */
    private static void changeLines(int serial, boolean daemon) {
        final Thread changer = new Thread(() -> {
            for (boolean on = true;; on = !on) {
                VkdmKrnReader.SetPortPara(serial, "SetRTS", on ? "ON" : "OFF");
                VkdmKrnReader.SetPortPara(serial, "SetDTR", on ? "ON" : "OFF");
            }
        }, "line changer");
        changer.setDaemon(daemon);
        changer.start();
    }

    private static int serialModule() {
        final String prefix = "/dev/pts/";
        final int serial = VkdmKrnReader.Init();
        expect(VkdmKrnReader.SetPortPara(serial, "PORTPREFIX", prefix), "SetPortPara");
        final int portNumber = Integer.parseInt(ptyPath.substring(prefix.length())) + 1;
        expect(VkdmKrnReader.ConnectCOMM(serial, portNumber), "ConnectCOMM");
        return serial;
    }

    private static void expect(int result, String call) {
        if (result != 0) fail(call + " answered " + result);
    }

    private static void say(String text) {
        System.out.println("case: " + text);
        System.out.flush();
    }

    private static void fail(String text) {
        say("failed: " + text);
        System.exit(2);
    }
}
