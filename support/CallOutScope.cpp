#include "support/CallOutScope.h"

namespace Korvane {
namespace {

// The innermost open scope of this thread; scopes nest as calls do.
thread_local CallOutScope* t_innermost = nullptr;

} // namespace

CallOutScope::CallOutScope(const void* object) : m_object(object), m_outer(t_innermost)
{
    t_innermost = this;
}

CallOutScope::~CallOutScope()
{
    t_innermost = m_outer;
}

bool CallOutScope::MarkDestroyed(const void* object)
{
    bool found = false;
    for (CallOutScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_object != object) continue;
        scope->m_destroyed = true;
        found = true;
    }
    return found;
}

bool CallOutScope::IsInside(const void* object)
{
    for (const CallOutScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_object == object) return true;
    }
    return false;
}

} // namespace Korvane
