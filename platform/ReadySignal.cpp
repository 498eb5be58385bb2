#include "platform/ReadySignal.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace Korvane::platform {
namespace {

int CreateDescriptor()
{
    const int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "ReadySignal eventfd");
    return descriptor;
}

} // namespace

ReadySignal::ReadySignal() : m_descriptor(CreateDescriptor()) {}

ReadySignal::~ReadySignal()
{
    ::close(m_descriptor);
}

// The counter holds 1 while set and 0 while clear, so every poll sees it readable until Clear.
void ReadySignal::Set()
{
    if (m_set) return;
    const eventfd_t one = 1;
    ::eventfd_write(m_descriptor, one);  // cannot fail: the counter is 0 and the descriptor ours
    m_set = true;
}

void ReadySignal::Clear()
{
    if (!m_set) return;
    eventfd_t value = 0;
    ::eventfd_read(m_descriptor, &value);
    m_set = false;
}

} // namespace Korvane::platform
