// State the simulator's two servers share: the logon sessions that the account service
// hands out and the price server checks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Korvane::sim {

// Where the servers tell what happens as it happens (connections, logons, drops), one line
// each, on the thread that saw it; empty: nobody listens.
using EventReport = std::function<void(const std::string& line)>;

// The "SecondaryGUID" of every login the account service answered, with its user and
// account. The price server accepts a logon packet only for a GUID issued for its account.
class SessionRegistry {
public:
    struct Session {
        std::string user;
        int32_t account = 0;
    };

    // A fresh GUID for a login of user to account, recorded until Clear.
    std::string Issue(const std::string& user, int32_t account);
    // Records a GUID chosen beforehand (a client that knows its session identifier and goes
    // straight to the price server); it replaces an earlier entry of the same GUID.
    void Register(const std::string& guid, const std::string& user, int32_t account);
    bool Accept(const std::string& guid, int32_t account) const;
    // The session of a GUID; false when it was never issued.
    bool Find(const std::string& guid, Session& session) const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::map<std::string, Session> m_sessions;
};

// A random GUID in the registry form 8-4-4-4-12 upper-case hex digits.
std::string NewGuid();

} // namespace Korvane::sim
