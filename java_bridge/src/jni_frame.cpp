/*
 * Turns core result codes into Java exceptions and gives back what the JVM lends on every path.
 * Each throw goes through throwClass, which composes the message text and hands it to
 * throwWithMessage. Nothing is thrown while an exception is already pending, so a native raises at
 * most one. NativeFrame ties one native's checks together: references, the module and unit lookups
 * and chars throw through fail on a bad argument, and result throws a negative core code by the
 * frame's range table. A module pinned by module stays pinned until the frame is destroyed.
 */
#include "jni_frame.h"

#include "java_text.h"

namespace nubokrn4j {

namespace {

jint throwClass(JNIEnv* env, ExceptionClass cls, jint handle, jint code, std::string_view function,
                int line) {
    if (env->ExceptionCheck()) return JNI_ERR;
    // Only a Vkdm code of 0 or more is treated as a status rather than an error when its text is
    // looked up and composed.
    const bool status = cls == ExceptionClass::Vkdm && code >= 0;
    const std::string text =
        toModifiedUtf8(codeText(handle, code, status, g_VkdmReaderManager, g_VkdmFunctionUnitManager));
    return throwWithMessage(env, cls, composeMessage(code, status, text, function, line), code);
}

} // namespace

jint throwWithMessage(JNIEnv* env, ExceptionClass cls, const std::string& message, jint code) {
    if (env->ExceptionCheck()) return JNI_ERR;
    // The class, the message string and the new exception fit within the four slots, and popping
    // the frame on return keeps them out of the caller's frame.
    LocalFrame frame(env, 4);
    if (!frame) return JNI_ERR;
    // Looked up at every throw: the class may come from any loader's jar.
    jclass type = env->FindClass(exceptionClassName(cls));
    if (type == nullptr || env->ExceptionCheck()) return JNI_ERR;
    jmethodID init = env->GetMethodID(type, "<init>", "(Ljava/lang/String;I)V");
    if (init == nullptr || env->ExceptionCheck()) return JNI_ERR;
    jstring jmessage = env->NewStringUTF(message.c_str());
    if (jmessage == nullptr || env->ExceptionCheck()) return JNI_ERR;
    jobject exception = env->NewObject(type, init, jmessage, code);
    if (exception == nullptr || env->ExceptionCheck()) return JNI_ERR;
    // Throw returns 0 once the exception is raised, and every builder passes that value back.
    return env->Throw(static_cast<jthrowable>(exception));
}

jint ExecuteVkdmException(JNIEnv* env, jint handle, jint code, std::string_view function, int line) {
    return throwClass(env, ExceptionClass::Vkdm, handle, code, function, line);
}

jint ExecutePortDriverException(JNIEnv* env, jint handle, jint code, std::string_view function, int line) {
    return throwClass(env, ExceptionClass::PortDriver, handle, code, function, line);
}

jint ExecuteReaderDriverException(JNIEnv* env, jint handle, jint code, std::string_view function, int line) {
    return throwClass(env, ExceptionClass::ReaderDriver, handle, code, function, line);
}

jint throwByRange(JNIEnv* env, jint handle, jint code, RangeTable ranges, std::string_view function,
                  int line) {
    const auto cls = chooseException(code, ranges);
    // No class, for a code of 0 or more, means nothing is thrown and JNI_ERR is returned.
    if (!cls) return JNI_ERR;
    return throwClass(env, *cls, handle, code, function, line);
}

// ---- holders ------------------------------------------------------------------

UtfChars::UtfChars(JNIEnv* env, jstring string) : env_(env), string_(string) {
    if (string_ == nullptr || env_->ExceptionCheck()) return;
    chars_ = env_->GetStringUTFChars(string_, nullptr);
    // GetStringUTFChars can raise and still return characters. Those are given back at once, so
    // get() returns null whenever this conversion left an exception pending.
    if (env_->ExceptionCheck() && chars_ != nullptr) {
        env_->ReleaseStringUTFChars(string_, chars_);
        chars_ = nullptr;
    }
}

UtfChars::~UtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
}

namespace {

// Overloads by array type let the template fetch and give back elements without naming the JNI
// call for each type.
jbyte* elementsOf(JNIEnv* env, jbyteArray a) {
    return env->GetByteArrayElements(a, nullptr);
}
jboolean* elementsOf(JNIEnv* env, jbooleanArray a) {
    return env->GetBooleanArrayElements(a, nullptr);
}
jint* elementsOf(JNIEnv* env, jintArray a) {
    return env->GetIntArrayElements(a, nullptr);
}
jlong* elementsOf(JNIEnv* env, jlongArray a) {
    return env->GetLongArrayElements(a, nullptr);
}
void release(JNIEnv* env, jbyteArray a, jbyte* e) {
    env->ReleaseByteArrayElements(a, e, 0);
}
void release(JNIEnv* env, jbooleanArray a, jboolean* e) {
    env->ReleaseBooleanArrayElements(a, e, 0);
}
void release(JNIEnv* env, jintArray a, jint* e) {
    env->ReleaseIntArrayElements(a, e, 0);
}
void release(JNIEnv* env, jlongArray a, jlong* e) {
    env->ReleaseLongArrayElements(a, e, 0);
}

} // namespace

template <typename Array, typename Element>
ArrayElements<Array, Element>::ArrayElements(JNIEnv* env, Array array) : env_(env), array_(array) {
    if (array_ == nullptr || env_->ExceptionCheck()) return;
    // The length is read first. If that call raised, the elements are never fetched and get()
    // stays null.
    length_ = env_->GetArrayLength(array_);
    if (env_->ExceptionCheck()) return;
    elements_ = elementsOf(env_, array_);
    if (env_->ExceptionCheck() && elements_ != nullptr) {
        release(env_, array_, elements_);
        elements_ = nullptr;
    }
}

template <typename Array, typename Element> ArrayElements<Array, Element>::~ArrayElements() {
    if (elements_ != nullptr) release(env_, array_, elements_);
}

// The template is defined in this file rather than the header, so these four instantiations are
// the array types the header's aliases can use.
template class ArrayElements<jbyteArray, jbyte>;
template class ArrayElements<jbooleanArray, jboolean>;
template class ArrayElements<jintArray, jint>;
template class ArrayElements<jlongArray, jlong>;

// ---- the check sequence ----------------------------------------------------------

bool NativeFrame::references(std::initializer_list<const void*> refs, int line) {
    // Stops at the first null reference, so only one -121 is thrown even when several arguments
    // are null.
    for (const void* ref : refs) {
        if (ref == nullptr) {
            fail(kNullArgument, line);
            return false;
        }
    }
    return true;
}

NativeFrame::~NativeFrame() {
    // Gives back the pin taken by module, on every return path of the native.
    if (held_ != nullptr) g_VkdmReaderManager.UnpinReaderModule(held_);
}

VKDM_KRNReaderModule_4J* NativeFrame::module(int line) {
    // A second call returns the pin already held, so the destructor's single unpin balances it.
    if (held_ != nullptr) return held_;
    held_ = g_VkdmReaderManager.PinReaderModule(handle_);
    if (held_ == nullptr) fail(kNotRegistered, line);
    return held_;
}

VKDM_KRNFunctionUnit* NativeFrame::unit(int line) {
    // Units are looked up but not pinned: each call searches the registry again, and the
    // destructor gives nothing back for them.
    VKDM_KRNFunctionUnit* found = g_VkdmFunctionUnitManager.SearchModule(handle_);
    if (found == nullptr) fail(kNotRegistered, line);
    return found;
}

VKDM_KRNFunctionUnit* NativeFrame::unitOnLiveModule(int line) {
    VKDM_KRNFunctionUnit* found = unit(line);
    if (found == nullptr) return nullptr;
    // The unit's reader module is found through the unit's handle, and the -141 is thrown with
    // that same handle, not the module's.
    if (g_VkdmReaderManager.SearchReaderModule(g_VkdmFunctionUnitManager.GetReaderModuleOf(handle_)) ==
        nullptr) {
        fail(kNotRegistered, line);
        return nullptr;
    }
    return found;
}

const char* NativeFrame::chars(const UtfChars& text, int line) {
    if (text.get() != nullptr) return text.get();
    // Only a null String yields -121. With the JVM's exception pending, the native just gets null
    // and that exception stays the one raised.
    if (!pending()) fail(kNullArgument, line);
    return nullptr;
}

jint NativeFrame::fail(jint code, int line) {
    // Always thrown through VkdmException, whatever the frame's range table. Returning the code
    // lets a native end with return frame.fail(...).
    ExecuteVkdmException(env_, handle_, code, function_, line);
    return code;
}

jint NativeFrame::result(jint code, int line) {
    // Example: a result of 3 returns 3 with nothing thrown, while -5 is thrown as whichever class
    // the range table gives for it and still returned.
    if (code < 0) throwByRange(env_, handle_, code, ranges_, function_, line);
    return code;
}

} // namespace nubokrn4j
