// A thread that a text event attached to a Java virtual machine stays attached
// until it ends (Java handlers, reader_events.cpp).
#ifndef VKKRN_JAVA_ATTACHMENT_H
#define VKKRN_JAVA_ATTACHMENT_H

namespace vkkrn {

// Detaches the calling thread from the virtual machine a text event left it
// attached to; nothing when none did. Also done when the thread ends; a worker
// does it itself before it ends, where its reader's end can tell.
void endJavaAttachment();

} // namespace vkkrn

#endif
