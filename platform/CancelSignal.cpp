#include "platform/CancelSignal.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace Korvane::platform {
namespace {

int CreateDescriptor()
{
    const int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "CancelSignal eventfd");
    return descriptor;
}

} // namespace

CancelSignal::CancelSignal() : m_descriptor(CreateDescriptor()) {}

CancelSignal::~CancelSignal()
{
    ::close(m_descriptor);
}

// The counter holds 1 while raised and 0 while clear; only Clear reads it, so every poll
// sees it readable until then.
void CancelSignal::Raise()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_raised.load(std::memory_order_relaxed)) return;
    const eventfd_t one = 1;
    ::eventfd_write(m_descriptor, one);  // cannot fail: the counter is 0 and the descriptor ours
    m_raised.store(true, std::memory_order_release);
}

void CancelSignal::Clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_raised.load(std::memory_order_relaxed)) return;
    eventfd_t value = 0;
    ::eventfd_read(m_descriptor, &value);
    m_raised.store(false, std::memory_order_release);
}

} // namespace Korvane::platform
