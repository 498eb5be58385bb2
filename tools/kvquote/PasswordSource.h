// Where a tool that logs on gets the password: a password file, else KORVANE_PASSWORD (taken
// out of the environment), else a prompt without echo. kvquote uses it; any other tool that
// logs on a user (kvbridge) takes its password the same way.
#pragma once

#include <ostream>
#include <string>

namespace Korvane::kvquote {

// The first line of the file, without a trailing CR. False (and a line on err, which names the
// program) when the file cannot be read or holds no line.
bool ReadPasswordFile(const std::string& program, const std::string& path, std::string& password, std::ostream& err);

// The password from passwordFile when one is named, else from KORVANE_PASSWORD (which is then
// overwritten and removed, so /proc/<pid>/environ no longer shows it), else asked for on the
// terminal for user. False (and a line on err) when there is none.
bool ReadPassword(const std::string& program, const std::string& passwordFile, const std::string& user, std::string& password,
                  std::ostream& err);

} // namespace Korvane::kvquote
