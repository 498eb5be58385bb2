/*
 * Writes a recording's bytes to a file through the C library. OpenFileSink creates the file and
 * hands the FILE to a FileSink, which owns it until Close or destruction. The first failure is
 * kept in m_error, and Close reports it even if closing itself goes well.
 */
#include "recording/RecordingSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Korvane::recording {
namespace {

class FileSink final : public RecordingSink {
public:
    FileSink(std::FILE* file, std::string path) : m_file(file), m_path(std::move(path)) {}
    ~FileSink() override { Close(); }

    bool Write(const uint8_t* data, size_t size) override
    {
        if (m_file == nullptr) return Fail("the file is closed");
        if (std::fwrite(data, 1, size, m_file) != size) return Fail(std::strerror(errno));
        return true;
    }
    bool Flush() override
    {
        if (m_file == nullptr) return Fail("the file is closed");
        if (std::fflush(m_file) != 0) return Fail(std::strerror(errno));
        return true;
    }
    // May be called again: with the file gone it only repeats whether all went well, which lets
    // the destructor call it after an explicit Close.
    bool Close() override
    {
        if (m_file == nullptr) return m_error.empty();
        const bool flushed = std::fflush(m_file) == 0;
        // Saved because fclose may change errno; the file is closed even when the flush failed.
        const int flushError = errno;
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!flushed) return Fail(std::strerror(flushError));
        if (!closed) return Fail(std::strerror(errno));
        return m_error.empty();
    }
    std::string Error() const override { return m_error; }

private:
    bool Fail(const std::string& why)
    {
        if (m_error.empty()) m_error = m_path + ": " + why;
        return false;
    }

    std::FILE* m_file;
    std::string m_path;
    std::string m_error;
};

} // namespace

std::unique_ptr<RecordingSink> OpenFileSink(const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Chunks arrive whole; a large buffer turns each into a few writes.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return std::make_unique<FileSink>(file, path);
}

} // namespace Korvane::recording
