/*
 * Destroys the session, clearing its non-owning owner pointer before the members are destroyed.
 */
#include "session/HalPriceQuenSession.h"

namespace Korvane {

HalPriceQuenSession::~HalPriceQuenSession()
{
    m_engine = nullptr;
}

} // namespace Korvane
