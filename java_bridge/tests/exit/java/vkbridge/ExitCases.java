package vkbridge;

import de.varek.VkdmDlqApdu;
import de.varek.VkdmKrnReader;

/**
 * An application whose process ends while the bridge's listeners, tasks, APDUs
 * and reader events are registered or busy, run by the exit launcher as its main
 * class.
 * Arguments: the case, the simulated reader's pseudo-terminal ("/dev/pts/N"), its
 * TCP port on 127.0.0.1, and the id of a USB reader on the simulated bus. Each
 * step is printed as a line "case: ..."; a case that does not get as far as its
 * end exits with 2.
 */
public final class ExitCases {
    /** Plugs a further reader with this id into the simulated bus (the launcher's). */
    static native void plugUsbReader(long deviceId);

    /**
     * The simulated reader connects to a notification listener on this local port
     * and sends it one diagnostic message (the launcher's).
     */
    static native void notifyHost(int port);

    /** The simulated serial reader sends three bytes unasked, as a reader in scan mode does (the launcher's). */
    static native void sendScanData();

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
        /** What a callback does once (after its exit code, if any): see Busy. */
        volatile Busy busy = Busy.NONE;
        private int commEvents;
        private int lastRts = -1;
        private int usbConnects;

        @Override
        public void onVkdmCommEvent(int event, int portNumber, int state) {
            entered();
            arrived(exitInComm, "serial-line");
            synchronized (this) {
                ++commEvents;
                if (event == 4) lastRts = state;
                notifyAll();
            }
        }

        @Override
        public void onVkdmUsbEvent(int event, int deviceHandle, long deviceId) {
            arrived(exitInUsb, "USB");
            synchronized (this) {
                // The reader plugged in by the case, not one the USB library found at its start.
                if (event == 1 && deviceId == usbId + 1) ++usbConnects;
                notifyAll();
            }
        }

        @Override
        public void onVkdmNewTag(int status, byte command) {
            task("an inventory");
        }

        @Override
        public void onVkdmNewNotification(int status, byte command) {
            task("a notification");
        }

        void task(String kind) {
            say("inside the callback of " + kind);
            entered();
            if (exitInTask != 0) {
                say("System.exit inside the callback of " + kind);
                System.exit(exitInTask);
            }
        }

        volatile int exitInTask;

        @Override
        public void onVkKrnEvent(int event, String text) {
            readerEvent(event);
        }

        @Override
        public void onVkKrnEvent(int event, byte[] data) {
            readerEvent(event);
        }

        /** A reader event, which the reader library raises on its own thread (scan or task). */
        void readerEvent(int event) {
            if (Thread.currentThread() == MAIN) fail("onVkKrnEvent(" + event + ") on main");
            say("inside onVkKrnEvent(" + event + ")");
            entered();
            if (exitInReaderEvent != 0) {
                say("System.exit inside onVkKrnEvent(" + event + ")");
                System.exit(exitInReaderEvent);
            }
            READER_EVENT_RETURNS.countDown();
        }

        volatile int exitInReaderEvent;

        /** The callback's first entry: signalled, then it does what `busy` says. */
        void entered() {
            final Busy now = busy;
            busy = Busy.NONE;
            if (now == Busy.NONE) return;
            CALLED.countDown();
            now.run();
            if (exitAfterBusy != 0) {
                say("System.exit inside the callback while another thread's call waits for it");
                System.exit(exitAfterBusy);
            }
        }

        volatile int exitAfterBusy;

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

        synchronized void awaitUsbConnect() throws InterruptedException {
            final long deadline = System.currentTimeMillis() + WAIT_MS / 4;
            while (usbConnects == 0) {
                final long left = deadline - System.currentTimeMillis();
                if (left <= 0) fail("no USB connect after " + commEvents + " serial-line events");
                wait(left);
            }
        }

        synchronized int lastRts() {
            return lastRts;
        }

        synchronized int commEvents() {
            return commEvents;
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

    /** The thread that runs main. */
    static final Thread MAIN = Thread.currentThread();
    /** A lock that main holds while a callback waits for it. */
    static final Object MAIN_LOCK = new Object();
    /** Counted down when a callback has begun what it was told to do. */
    static final java.util.concurrent.CountDownLatch CALLED = new java.util.concurrent.CountDownLatch(1);
    /** Counted down when onVkKrnEvent returns. */
    static final java.util.concurrent.CountDownLatch READER_EVENT_RETURNS = new java.util.concurrent.CountDownLatch(1);
    /** Released by main when a callback that waits for it may return. */
    static final java.util.concurrent.CountDownLatch RELEASE = new java.util.concurrent.CountDownLatch(1);

    /** What a busy callback does inside Java. */
    enum Busy {
        NONE {
            void run() {}
        },
        /** Sleeps far longer than any case lasts. */
        SLEEPS {
            void run() {
                pause(10 * WAIT_MS);
            }
        },
        /** Waits for the lock main holds. */
        WAITS_FOR_MAIN {
            void run() {
                synchronized (MAIN_LOCK) {
                    say("the callback got main's lock");
                }
            }
        },
        /** Waits until main releases it. */
        HELD {
            void run() {
                try {
                    RELEASE.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        };

        abstract void run();
    }

    static void pause(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** An APDU listener that exits, or does what `busy` says. */
    static final class ApduListener extends VkdmDlqApdu {
        volatile int exitCode;
        volatile Busy busy = Busy.NONE;

        @Override
        public void onVkdmApduResponse(int status, byte[] response) {
            say("inside the APDU callback (" + status + ")");
            if (exitCode != 0) {
                say("System.exit inside the APDU callback");
                System.exit(exitCode);
            }
            final Busy now = busy;
            busy = Busy.NONE;
            CALLED.countDown();
            now.run();
        }
    }

    public static void main(String[] args) throws Exception {
        ptyPath = args[1];
        tcpPort = Integer.parseInt(args[2]);
        usbId = Long.parseLong(args[3], 16);
        final Listener listener = new Listener();
        if (HOOK_WHILE_READER_EVENT.matcher(args[0]).matches()) {
            hookWhileReaderEvent(args[0], listener);
            return;
        }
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
        case "exit-in-inventory-callback": {
            listener.exitInTask = 46;
            startInventory(tcpModule(), listener);
            Thread.sleep(WAIT_MS);
            fail("no inventory callback");
            break;
        }
        case "exit-in-notification-callback": {
            listener.exitInTask = 47;
            final int tcp = tcpModule();
            final int port;
            try (java.net.ServerSocket probe = new java.net.ServerSocket(0)) {
                port = probe.getLocalPort(); // free, and closed unconnected: no TIME_WAIT holds it
            }
            expect(VkdmKrnReader.StartAsyncTask(tcp, 3, 1, 0, port, 1, (byte) 1, false, null, false, 0, 0, 0,
                                                listener),
                   "StartAsyncTask");
            notifyHost(port);
            Thread.sleep(WAIT_MS);
            fail("no notification callback");
            break;
        }
        case "exit-in-apdu-callback": {
            final ApduListener apdu = new ApduListener();
            apdu.exitCode = 48;
            sendApdu(tcpModule(), apdu);
            Thread.sleep(WAIT_MS);
            fail("no APDU callback");
            break;
        }
        case "exit-from-main-inventory-callback-sleeps":
            listener.busy = Busy.SLEEPS;
            endFromMain(() -> startInventory(tcpModule(), listener),
                        "System.exit from main while an inventory callback sleeps", 49);
            break;
        case "exit-from-main-inventory-callback-waits-for-main":
            listener.busy = Busy.WAITS_FOR_MAIN;
            endFromMain(() -> startInventory(tcpModule(), listener),
                        "System.exit from main holding the lock an inventory callback waits for", 50);
            break;
        case "exit-from-main-apdu-callback-sleeps": {
            final ApduListener apdu = new ApduListener();
            apdu.busy = Busy.SLEEPS;
            endFromMain(() -> sendApdu(tcpModule(), apdu), "System.exit from main while an APDU callback sleeps", 51);
            break;
        }
        case "main-returns-inventory-callback-sleeps":
            // A daemon thread's task: main returns, the JVM ends without waiting for it.
            listener.busy = Busy.SLEEPS;
            endFromMain(() -> startInventory(tcpModule(), listener), "main returns while an inventory callback sleeps",
                        0);
            return;
        case "hook-destroy-exit-in-comm-callback":
        case "hook-disconnect-exit-in-comm-callback":
        case "hook-remove-exit-in-comm-callback": {
            final int serial = serialModule();
            expect(VkdmKrnReader.AddCOMMEventListener(serial, listener, 4), "AddCOMMEventListener");
            addCleanupHook(args[0], serial, listener);
            listener.exitInComm = 52;
            VkdmKrnReader.SetPortPara(serial, "SetRTS", "ON");
            Thread.sleep(WAIT_MS);
            fail("no serial-line callback");
            break;
        }
        case "hook-remove-exit-in-usb-callback": {
            final int usb = VkdmKrnReader.Init();
            expect(VkdmKrnReader.AddUSBEventListener(usb, listener, 1), "AddUSBEventListener");
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                say("hook: RemoveUSBEventListener");
                VkdmKrnReader.RemoveUSBEventListener(usb, listener, 1);
                say("hook: done");
            }));
            listener.exitInUsb = 53;
            plugUsbReader(usbId + 1);
            Thread.sleep(WAIT_MS);
            fail("no USB callback");
            break;
        }
        case "hook-remove-exit-from-main-comm-callback-waits-for-main": {
            final int serial = serialModule();
            expect(VkdmKrnReader.AddCOMMEventListener(serial, listener, 4), "AddCOMMEventListener");
            addCleanupHook("hook-remove", serial, listener);
            listener.busy = Busy.WAITS_FOR_MAIN;
            synchronized (MAIN_LOCK) {
                VkdmKrnReader.SetPortPara(serial, "SetRTS", "ON");
                awaitCalled();
                pause(100);
                say("System.exit from main holding the lock a serial-line callback waits for");
                System.exit(54);
            }
            break;
        }
        case "hook-destroy-exit-from-main-inventory-callback-sleeps": {
            final int tcp = tcpModule();
            addCleanupHook("hook-destroy", tcp, listener);
            listener.busy = Busy.SLEEPS;
            startInventory(tcp, listener);
            awaitCalled();
            say("System.exit from main while an inventory callback sleeps");
            System.exit(55);
            break;
        }
        case "disconnect-waits-exit-in-comm-callback":
        case "remove-waits-exit-in-comm-callback": {
            // Another thread's call waits for the callback, which then exits.
            final boolean disconnect = args[0].startsWith("disconnect");
            final int serial = serialModule();
            expect(VkdmKrnReader.AddCOMMEventListener(serial, listener, 4), "AddCOMMEventListener");
            listener.busy = Busy.HELD;
            VkdmKrnReader.SetPortPara(serial, "SetRTS", "ON");
            awaitCalled();
            final Thread waiter = new Thread(() -> {
                say(disconnect ? "DisConnect waits" : "RemoveCOMMEventListener waits");
                if (disconnect)
                    VkdmKrnReader.DisConnect(serial);
                else
                    VkdmKrnReader.RemoveCOMMEventListener(serial, listener, 4);
                say("the waiting call returned");
            }, "waiter");
            waiter.start();
            pause(300);
            // The held callback goes on to exit.
            listener.exitAfterBusy = 56;
            RELEASE.countDown();
            Thread.sleep(WAIT_MS);
            fail("the callback did not exit");
            break;
        }
        case "exit-from-main-event-queue-full": {
            final int serial = listenToEverything(listener);
            listener.busy = Busy.HELD;
            changeLines(serial, true);
            awaitCalled();
            pause(500);
            say("System.exit from main with the event queue full");
            System.exit(57);
            break;
        }
        case "usb-connect-behind-a-serial-flood": {
            final int serial = serialModule();
            expect(VkdmKrnReader.AddCOMMEventListener(serial, listener, 4), "AddCOMMEventListener");
            expect(VkdmKrnReader.AddUSBEventListener(serial, listener, 1), "AddUSBEventListener");
            listener.busy = Busy.HELD;
            VkdmKrnReader.SetPortPara(serial, "SetRTS", "ON");
            awaitCalled();
            final int changes = 1500;
            for (int k = 1; k <= changes; ++k)
                VkdmKrnReader.SetPortPara(serial, "SetRTS", k % 2 == 0 ? "ON" : "OFF");
            plugUsbReader(usbId + 1);
            pause(500); // the USB library's watch sees the reader
            RELEASE.countDown();
            listener.awaitUsbConnect();
            pause(200);
            // The last call gives the line's latest state, marked as a fold of the changes
            // the full queue could not take.
            final int expected = (changes % 2 == 0 ? 1 : 0) | VkdmKrnReader.COMM_STATE_FOLDED;
            if (listener.lastRts() != expected)
                fail("the line's last state " + listener.lastRts() + " after " + listener.commEvents() +
                     " serial-line events, not " + expected);
            say("the USB connect came after " + listener.commEvents() + " serial-line events");
            System.exit(58);
            break;
        }
        case "exit-in-scan-event": {
            listener.exitInReaderEvent = 59;
            scanEvents(listener);
            Thread.sleep(WAIT_MS);
            fail("no scan event");
            break;
        }
        case "exit-in-inventory-reader-event": {
            listener.exitInReaderEvent = 62;
            inventoryEvents(listener, 6);
            Thread.sleep(WAIT_MS);
            fail("no reader event of the inventory");
            break;
        }
        case "exit-from-main-scan-event-sleeps":
        case "exit-from-main-scan-event-waits-for-main":
        case "main-returns-scan-event-sleeps":
        case "exit-from-main-inventory-reader-event-sleeps":
        case "exit-from-main-inventory-reader-event-waits-for-main":
        case "main-returns-inventory-reader-event-sleeps": {
            // onVkKrnEvent on the scan thread or an inventory's task thread sleeps or waits for main's
            // lock; main exits (60 and 61 on the scan thread, 63 and 64 on the task thread) or returns.
            final boolean scan = args[0].contains("-scan-");
            final boolean waits = args[0].endsWith("-waits-for-main");
            final boolean returns = args[0].startsWith("main-returns");
            final String on = " on the " + (scan ? "scan" : "task") + " thread";
            listener.busy = waits ? Busy.WAITS_FOR_MAIN : Busy.SLEEPS;
            endFromMain(() -> {
                if (scan)
                    scanEvents(listener);
                else
                    inventoryEvents(listener, 3);
            }, returns ? "main returns while onVkKrnEvent sleeps" + on
                       : waits ? "System.exit from main holding the lock onVkKrnEvent waits for" + on
                               : "System.exit from main while onVkKrnEvent sleeps" + on,
                        returns ? 0 : (scan ? 60 : 63) + (waits ? 1 : 0));
            if (returns) return;
            break;
        }
        case "main-returns-after-a-text-event-on-the-listener-thread":
        case "exit-from-main-after-a-text-event-on-the-listener-thread": {
            // The notification listener's thread raises the text event and goes on listening.
            final boolean exit = args[0].startsWith("exit");
            final int tcp = tcpModule();
            expect(VkdmKrnReader.SetLogPara(tcp, "LOGPROT", "1"), "SetLogPara");
            expect(VkdmKrnReader.AddReaderEventListener(tcp, listener, 3), "AddReaderEventListener");
            final int port;
            try (java.net.ServerSocket probe = new java.net.ServerSocket(0)) {
                port = probe.getLocalPort();
            }
            expect(VkdmKrnReader.StartAsyncTask(tcp, 3, 1, 0, port, 1, (byte) 1, false, null, false, 0, 0, 0,
                                                listener),
                   "StartAsyncTask");
            notifyHost(port);
            if (!READER_EVENT_RETURNS.await(WAIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS))
                fail("no reader event of the notification");
            pause(100);
            if (exit) {
                say("System.exit from main after a text event on the notification listener's thread");
                System.exit(66);
            }
            say("main returns after a text event on the notification listener's thread");
            return;
        }
        case "exit-from-main-command-event-sleeps-inventory-waits": {
            // A command's event sleeps on the thread that sent it, holding the reader; the inventory's task
            // thread waits for it.
            final int tcp = tcpModule();
            expect(VkdmKrnReader.SetLogPara(tcp, "LOGPROT", "1"), "SetLogPara");
            expect(VkdmKrnReader.AddReaderEventListener(tcp, listener, 2), "AddReaderEventListener");
            listener.busy = Busy.SLEEPS;
            final Thread command = new Thread(() -> VkdmKrnReader.SendProtocol(tcp, (byte) 0x65), "command");
            command.start();
            awaitCalled();
            startInventory(tcp, listener);
            pause(200);
            say("System.exit from main while a command's onVkKrnEvent sleeps and an inventory waits for it");
            System.exit(65);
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

    /** A serial module whose reader sends scan data to a listener of event 4 (the scan thread's). */
    private static void scanEvents(Listener listener) {
        final int serial = serialModule();
        expect(VkdmKrnReader.AddReaderEventListener(serial, listener, 4), "AddReaderEventListener");
        sendScanData();
    }

    /**
     * A TCP module whose one-report inventory raises reader event `event` (3 the reply as text, 6 as
     * bytes) on the task thread; the inventory's own callback is the bridge's.
     */
    private static void inventoryEvents(Listener listener, int event) {
        final int tcp = tcpModule();
        expect(VkdmKrnReader.SetLogPara(tcp, "LOGPROT", "1"), "SetLogPara");
        expect(VkdmKrnReader.AddReaderEventListener(tcp, listener, event), "AddReaderEventListener");
        startInventory(tcp, listener);
    }

    /**
     * A shutdown hook destroys, disconnects or removes the listener while onVkKrnEvent runs: raised on the scan
     * thread (event 4), an inventory's task thread (6) or the thread of a command (2), it exits, or it sleeps or
     * waits for main's lock while main exits.
     */
    static final java.util.regex.Pattern HOOK_WHILE_READER_EVENT = java.util.regex.Pattern.compile(
        "hook-(destroy|disconnect|remove)-exit-(in|from-main)-(scan|inventory|command)-event(-sleeps|-waits-for-main)?");

    /** The ways a reader event is busy, in the order of their exit codes after each hook's first. */
    static final String[] READER_EVENT_WAYS = {"exit-in-scan-event",
                                               "exit-in-inventory-event",
                                               "exit-in-command-event",
                                               "exit-from-main-scan-event-sleeps",
                                               "exit-from-main-inventory-event-waits-for-main",
                                               "exit-from-main-command-event-sleeps"};

    /** Exit codes: 70 to 75 with a Destroy in the hook, 76 to 81 a DisConnect, 82 to 87 a removal. */
    private static void hookWhileReaderEvent(String name, Listener listener) throws InterruptedException {
        final java.util.regex.Matcher parts = HOOK_WHILE_READER_EVENT.matcher(name);
        if (!parts.matches()) fail("not a reader-event hook case: " + name);
        final String hook = parts.group(1);
        final String way = name.substring(("hook-" + hook + "-").length());
        final int status = (hook.equals("destroy") ? 70 : hook.equals("disconnect") ? 76 : 82) +
                           java.util.Arrays.asList(READER_EVENT_WAYS).indexOf(way);
        final String thread = parts.group(3);
        final int event = thread.equals("scan") ? 4 : thread.equals("inventory") ? 6 : 2;
        final boolean exitInside = parts.group(2).equals("in");
        final boolean waits = "-waits-for-main".equals(parts.group(4));
        final int module = thread.equals("scan") ? serialModule() : tcpModule();
        if (!thread.equals("scan")) expect(VkdmKrnReader.SetLogPara(module, "LOGPROT", "1"), "SetLogPara");
        expect(VkdmKrnReader.AddReaderEventListener(module, listener, event), "AddReaderEventListener");
        addCleanupHook(name, module, "RemoveReaderEventListener",
                       () -> VkdmKrnReader.RemoveReaderEventListener(module, listener, event));
        final Runnable raise = () -> {
            if (thread.equals("scan"))
                sendScanData();
            else if (thread.equals("inventory"))
                startInventory(module, listener);
            else
                new Thread(() -> VkdmKrnReader.SendProtocol(module, (byte) 0x65), "command").start();
        };
        if (exitInside) {
            listener.exitInReaderEvent = status;
            raise.run();
            Thread.sleep(WAIT_MS);
            fail("no reader event on the " + thread + " thread");
        }
        listener.busy = waits ? Busy.WAITS_FOR_MAIN : Busy.SLEEPS;
        endFromMain(raise,
                    "System.exit from main while onVkKrnEvent " + (waits ? "waits for main's lock" : "sleeps") +
                        " on the " + thread + " thread",
                    status);
    }

    /**
     * Starts what raises a callback, holding main's lock, waits until the callback is busy (a while longer when
     * it waits for that lock) and ends the case from main: System.exit with `status`, or (0) by returning, so
     * that main returns.
     */
    private static void endFromMain(Runnable start, String what, int status) throws InterruptedException {
        synchronized (MAIN_LOCK) {
            start.run();
            awaitCalled();
            pause(100);
            say(what);
            if (status != 0) System.exit(status);
        }
    }

    /** Waits until a busy callback has begun. */
    private static void awaitCalled() throws InterruptedException {
        if (!CALLED.await(WAIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS)) fail("no callback");
    }

    /** A shutdown hook that tidies the module up as the case's name says (a removal: of its RTS listener). */
    private static void addCleanupHook(String name, int module, Listener listener) {
        addCleanupHook(name, module, "RemoveCOMMEventListener",
                       () -> VkdmKrnReader.RemoveCOMMEventListener(module, listener, 4));
    }

    /** A shutdown hook that destroys or disconnects the module, or makes the removal named. */
    private static void addCleanupHook(String name, int module, String removalName, Runnable removal) {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (name.startsWith("hook-destroy")) {
                say("hook: Destroy");
                VkdmKrnReader.Destroy(module);
            } else if (name.startsWith("hook-disconnect")) {
                say("hook: DisConnect");
                VkdmKrnReader.DisConnect(module);
            } else {
                say("hook: " + removalName);
                removal.run();
            }
            say("hook: done");
        }));
    }

    private static int tcpModule() {
        final int tcp = VkdmKrnReader.Init();
        expect(VkdmKrnReader.ConnectTCP(tcp, "127.0.0.1", tcpPort), "ConnectTCP");
        return tcp;
    }

    /** A one-report inventory. */
    private static void startInventory(int module, Listener listener) {
        expect(VkdmKrnReader.StartAsyncTask(module, 1, 0, 0, 0, 0, (byte) 10, false, null, false, 0, 0, 0,
                                            listener),
               "StartAsyncTask");
    }

    /** An asynchronous APDU to the card in the field. */
    private static void sendApdu(int module, ApduListener listener) {
        expect(VkdmKrnReader.SendTclApdu(module, new byte[] {0x00, (byte) 0xA4, 0x04, 0x00}, (byte) 0, (byte) 0,
                                         false, false, listener),
               "SendTclApdu");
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
