// The library's one exception type. It is thrown as a pointer to a heap object; the handler
// that keeps it owns it and deletes it.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

class HalException {
public:
    explicit HalException(std::string text) : m_errorCode(0), m_text(std::move(text)) {}
    HalException(int32_t errorCode, std::string text) : m_errorCode(errorCode), m_text(std::move(text)) {}
    virtual ~HalException() = default;

    std::string GetExceptionText() const { return m_text; }
    int32_t GetErrorCode() const { return m_errorCode; }

private:
    int32_t m_errorCode;
    std::string m_text;
};

} // namespace Korvane
