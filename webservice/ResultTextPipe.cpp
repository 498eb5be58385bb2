#include "webservice/ResultTextPipe.h"

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <cstring>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {
namespace {

// Text handed to the reading side at a time: few hand-overs, so the lock stays cold.
constexpr size_t kHandOverUnits = size_t{32} << 10;

} // namespace

class ResultTextPipe::Stream : public BinInputStream {
public:
    explicit Stream(ResultTextPipe& pipe) : m_pipe(pipe) {}
    XMLFilePos curPos() const override { return m_position; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override
    {
        // Whole units only: the parser's own encoding is read two bytes at a time.
        const size_t taken = m_pipe.Take(toFill, maxToRead & ~XMLSize_t{1});
        m_position += taken;
        return taken;
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    ResultTextPipe& m_pipe;
    XMLFilePos m_position = 0;
};

ResultTextPipe::PipeSource::PipeSource(ResultTextPipe& pipe)
    : InputSource("WebServiceClientResult", XMLPlatformUtils::fgMemoryManager), m_pipe(pipe)
{
    setEncoding(XMLUni::fgXMLChEncodingString);
}

BinInputStream* ResultTextPipe::PipeSource::makeStream() const
{
    return new (getMemoryManager()) Stream(m_pipe);
}

ResultTextPipe::ResultTextPipe() : m_source(*this) {}

void ResultTextPipe::Append(const XMLCh* text, size_t length)
{
    m_pending.append(text, length);
    if (m_pending.size() >= kHandOverUnits) HandOnPending();
}

void ResultTextPipe::Close()
{
    HandOnPending();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
    }
    m_handedOnOrClosed.notify_one();
}

void ResultTextPipe::HandOnPending()
{
    if (m_pending.empty()) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handedOn.push_back(std::move(m_pending));
    }
    m_handedOnOrClosed.notify_one();
    // A text long enough for one hand-over is likely to need more: room for the next at once.
    m_pending = std::u16string();
    m_pending.reserve(kHandOverUnits * 2);
}

size_t ResultTextPipe::Take(void* to, size_t capacity)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_handedOnOrClosed.wait(guard, [this] { return m_closed || !m_handedOn.empty(); });
    if (m_handedOn.empty()) return 0;
    const std::u16string& front = m_handedOn.front();
    const size_t frontBytes = front.size() * sizeof(XMLCh);
    const size_t taken = std::min(capacity, frontBytes - m_frontTaken);
    std::memcpy(to, reinterpret_cast<const char*>(front.data()) + m_frontTaken, taken);
    m_frontTaken += taken;
    if (m_frontTaken == frontBytes) {
        m_handedOn.pop_front();
        m_frontTaken = 0;
    }
    return taken;
}

} // namespace Korvane
