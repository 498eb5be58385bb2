#include "tools/kvquote/PasswordSource.h"

#include "platform/PrivateFiles.h"
#include "platform/SecretMemory.h"
#include "platform/Terminal.h"

#include <cstdlib>
#include <fstream>

namespace Korvane::kvquote {

bool ReadPasswordFile(const std::string& program, const std::string& path, std::string& password, std::ostream& err)
{
    // The file is read through a buffer of our own, wiped afterwards, not the stream's.
    char buffer[512];
    std::ifstream file;
    file.rdbuf()->pubsetbuf(buffer, sizeof buffer);
    file.open(path);
    password.reserve(sizeof buffer);  // no growth, which would leave the shorter copies behind
    const bool read = file && std::getline(file, password);
    file.close();
    platform::WipeBytes(buffer, sizeof buffer);
    if (!read) {
        err << program << ": cannot read the password from " << path << "\n";
        return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool ReadPassword(const std::string& program, const std::string& passwordFile, const std::string& user, std::string& password,
                  std::ostream& err)
{
    if (!passwordFile.empty()) return ReadPasswordFile(program, passwordFile, password, err);
    // Taken out of the environment, so /proc/<pid>/environ no longer shows it.
    if (std::getenv("KORVANE_PASSWORD") != nullptr) {
        password = platform::TakeEnvironmentSecret("KORVANE_PASSWORD");
        return true;
    }
    if (!platform::IsTerminal(platform::StandardStream::Input) ||
        !platform::ReadLineWithoutEcho("Password for " + user + ": ", password)) {
        err << program << ": no password: give --password-file, set KORVANE_PASSWORD, or run in a terminal to be asked\n";
        return false;
    }
    return true;
}

} // namespace Korvane::kvquote
