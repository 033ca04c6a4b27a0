package vkbridge;

import de.varek.VkdmException;
import de.varek.VkdmKrnReader;

/**
 * A reader listener for the task and event tests: records every callback, and
 * on request throws from a callback, cancels its own task there, or calls a
 * native of its module from inside a reader event.
 */
public class TaskListener extends RecordingReader {
    /** Callbacks that still throw after recording. */
    public volatile int throwCount;
    /** A module whose task onVkdmNewTag cancels (0: none); the result is recorded. */
    public volatile int cancelHandle;
    /** A module to which onVkKrnEvent adds a listener of event 5 (0: none); the code is recorded. */
    public volatile int addInEventHandle;

    /** While set, onVkdmNewTag returns only once released is set too. */
    public volatile int holdTag;
    public volatile int released;

    @Override
    public void onVkdmNewTag(int status, byte command) {
        while (holdTag != 0 && released == 0)
            pause();
        super.onVkdmNewTag(status, command);
        final int h = cancelHandle;
        if (h != 0) {
            cancelHandle = 0;
            recorder.add("cancel", VkdmKrnReader.CancelAsyncTask(h));
        }
        maybeThrow();
    }

    @Override
    public void onVkdmNewNotification(int status, byte command) {
        super.onVkdmNewNotification(status, command);
        maybeThrow();
    }

    @Override
    public void onVkKrnEvent(int event, String text) {
        final int h = addInEventHandle;
        if (h != 0) {
            addInEventHandle = 0;
            try {
                recorder.add("added", VkdmKrnReader.AddReaderEventListener(h, this, 5));
            } catch (VkdmException e) {
                recorder.add("added", e.getCode());
            } catch (RuntimeException e) {
                recorder.add("added", e.toString());
            }
        }
        recorder.add("onVkKrnEvent", event, text.isEmpty() ? "empty" : "text");
    }

    /**
     * A module whose serial-line listeners the next onVkdmCommEvent changes (0:
     * none): it adds a listener of DTR (5) and removes the one of RTS (4); the
     * codes are recorded.
     */
    public volatile int commChangeHandle;
    /**
     * A module whose USB listeners the next onVkdmUsbEvent changes (0: none): it
     * adds a listener of readers pulled out (2) and removes the one of readers
     * plugged in (1); the codes are recorded.
     */
    public volatile int usbChangeHandle;

    @Override
    public void onVkdmCommEvent(int event, int portNumber, int state) {
        recorder.add("onVkdmCommEvent", event, portNumber, state);
        final int h = commChangeHandle;
        if (h != 0) {
            commChangeHandle = 0;
            record("commAdded", () -> VkdmKrnReader.AddCOMMEventListener(h, this, 5));
            record("commRemoved", () -> VkdmKrnReader.RemoveCOMMEventListener(h, this, 4));
        }
    }

    /** A module whose USB listener of event 1 the next onVkdmUsbEvent removes (0: none). */
    public volatile int usbRemoveOtherHandle;
    /** A module the next onVkdmUsbEvent destroys (0: none). */
    public volatile int usbDestroyOtherHandle;

    @Override
    public void onVkdmUsbEvent(int event, int deviceHandle, long deviceId) {
        recorder.add("onVkdmUsbEvent", event, deviceHandle, deviceId);
        final int other = usbRemoveOtherHandle;
        if (other != 0) {
            usbRemoveOtherHandle = 0;
            record("otherRemoved", () -> VkdmKrnReader.RemoveUSBEventListener(other, this, 1));
        }
        final int doomed = usbDestroyOtherHandle;
        if (doomed != 0) {
            usbDestroyOtherHandle = 0;
            record("otherDestroyed", () -> VkdmKrnReader.Destroy(doomed));
        }
        final int h = usbChangeHandle;
        if (h != 0) {
            usbChangeHandle = 0;
            record("usbAdded", () -> VkdmKrnReader.AddUSBEventListener(h, this, 2));
            record("usbRemoved", () -> VkdmKrnReader.RemoveUSBEventListener(h, this, 1));
        }
    }

    private interface NativeCall {
        int run();
    }

    /** Records a native's result, or the code it threw. */
    private void record(String name, NativeCall call) {
        try {
            recorder.add(name, call.run());
        } catch (VkdmException e) {
            recorder.add(name, e.getCode());
        } catch (RuntimeException e) {
            recorder.add(name, e.toString());
        }
    }

    private static void pause() {
        try {
            Thread.sleep(1);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void maybeThrow() {
        if (throwCount > 0) {
            --throwCount;
            throw new IllegalStateException("listener failure for the test");
        }
    }
}
