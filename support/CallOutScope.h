// A call out of a library object into its owner or the client, made on one of the library's
// threads. The callee may stop or destroy the calling object from inside the call (LogOff or
// delete of the engine in a price callback). The object's destructor marks the scopes of the
// calling thread that it owns; after the call the caller asks its scope and, when the object
// is gone, returns without touching it. A scope only ever sees its own thread.
#pragma once

namespace Korvane {

class CallOutScope {
public:
    // object: the one whose code resumes once the call returns. Inline: the price path makes
    // one per datagram.
    explicit CallOutScope(const void* object) : m_object(object), m_outer(t_innermost) { t_innermost = this; }
    ~CallOutScope() { t_innermost = m_outer; }
    CallOutScope(const CallOutScope&) = delete;
    CallOutScope& operator=(const CallOutScope&) = delete;

    // True once object's destructor has run on this thread during the scope.
    bool ObjectDestroyed() const { return m_destroyed; }

    // Called by a destructor: marks every open scope of the calling thread made for object.
    // True when there was one, so the destructor runs inside a call out of its own thread.
    static bool MarkDestroyed(const void* object);
    // True when the calling thread is inside a call out of object.
    static bool IsInside(const void* object);

private:
    // The innermost open scope of this thread; scopes nest as calls do.
    static inline thread_local CallOutScope* t_innermost = nullptr;

    const void* m_object;
    bool m_destroyed = false;
    CallOutScope* m_outer;
};

} // namespace Korvane
