// Where a recording's bytes go: a file, or in tests a sink that fails or stalls on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Korvane::recording {

class RecordingSink {
public:
    virtual ~RecordingSink() = default;
    // False once the bytes could not all be written; Error() says why.
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    // Hands what is buffered to the system.
    virtual bool Flush() = 0;
    // Flushes and closes; later writes fail.
    virtual bool Close() = 0;
    virtual std::string Error() const = 0;
};

// A new file at path (replacing one there), buffered by the C library; null with the reason.
std::unique_ptr<RecordingSink> OpenFileSink(const std::string& path, std::string& error);

} // namespace Korvane::recording
