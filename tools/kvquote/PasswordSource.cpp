#include "tools/kvquote/PasswordSource.h"

#include "platform/PrivateFiles.h"
#include "platform/Terminal.h"

#include <cstdlib>
#include <fstream>

namespace Korvane::kvquote {

bool ReadPasswordFile(const std::string& path, std::string& password, std::ostream& err)
{
    std::ifstream file(path);
    if (!file || !std::getline(file, password)) {
        err << "kvquote: cannot read the password from " << path << "\n";
        return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool ReadPassword(const std::string& passwordFile, const std::string& user, std::string& password, std::ostream& err)
{
    if (!passwordFile.empty()) return ReadPasswordFile(passwordFile, password, err);
    // Taken out of the environment, so /proc/<pid>/environ no longer shows it.
    if (std::getenv("KORVANE_PASSWORD") != nullptr) {
        password = platform::TakeEnvironmentSecret("KORVANE_PASSWORD");
        return true;
    }
    if (!platform::IsTerminal(platform::StandardStream::Input) ||
        !platform::ReadLineWithoutEcho("Password for " + user + ": ", password)) {
        err << "kvquote: no password: give --password-file, set KORVANE_PASSWORD, or run in a terminal to be asked\n";
        return false;
    }
    return true;
}

} // namespace Korvane::kvquote
