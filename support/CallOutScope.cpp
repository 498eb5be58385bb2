/*
 * Walks the calling thread's linked scopes from the innermost outward, to mark or find those of
 * one object.
 */
#include "support/CallOutScope.h"

namespace Korvane {

bool CallOutScope::MarkDestroyed(const void* object)
{
    bool found = false;
    for (CallOutScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        // The walk goes on after a match, since nested calls may share an object.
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
