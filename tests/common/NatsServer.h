// A real nats-server for a test or a benchmark: `nats-server -js` on loopback, on a free port
// (or the one given, for a restart), with a store folder of its own, stopped by its pid. Its
// log is read through a pipe: the start waits for the server's own "ready" line, then a
// thread of the helper's reads the rest so the server never blocks on it. The server runs
// under `timeout`, in a process group of its own, so one that a crashed test leaves behind
// ends by itself within a quarter of an hour.
#pragma once

#include "common/TempFolder.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace Korvane::testing {

class NatsServer {
public:
    NatsServer() = default;
    ~NatsServer() { Stop(); }
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    // port 0: any free one (the first start), else that port (a restart keeps it). The store
    // folder stays across a restart, as a real server's does.
    bool Start(std::string& error, int port = 0)
    {
        Stop();
        const std::string command = "echo $$; exec timeout -s KILL 900 nats-server -js -a 127.0.0.1 -p " + std::to_string(port == 0 ? -1 : port) +
                                    " -sd '" + m_store.Path().string() + "' 2>&1";
        m_pipe = ::popen(command.c_str(), "r");
        if (m_pipe == nullptr) {
            error = "nats-server could not be started";
            return false;
        }
        std::string output;
        char line[1024];
        if (std::fgets(line, sizeof line, m_pipe) != nullptr) m_pid = std::atoi(line);
        while (std::fgets(line, sizeof line, m_pipe) != nullptr) {
            const std::string text = line;
            output += text;
            const std::string listening = "Listening for client connections on ";
            if (const size_t at = text.find(listening); at != std::string::npos) {
                const size_t colon = text.rfind(':');
                if (colon != std::string::npos && colon > at) m_port = std::atoi(text.c_str() + colon + 1);
            }
            if (text.find("Server is ready") != std::string::npos && m_port != 0) {
                m_drain = std::jthread([pipe = m_pipe] {
                    char rest[1024];
                    while (std::fgets(rest, sizeof rest, pipe) != nullptr) {
                    }
                });
                return true;
            }
        }
        error = "nats-server did not become ready:\n" + output;
        Stop();
        return false;
    }

    // abrupt: SIGKILL to the server's group, as a crash looks to its clients; else SIGTERM,
    // which timeout hands on to the server.
    void Stop(bool abrupt = false)
    {
        if (m_pipe == nullptr) return;
        if (m_pid > 0) ::kill(abrupt ? -m_pid : m_pid, abrupt ? SIGKILL : SIGTERM);
        if (m_drain.joinable()) m_drain.join();  // the pipe ends with the process
        ::pclose(m_pipe);
        m_pipe = nullptr;
        m_pid = 0;
    }

    int Port() const { return m_port; }
    std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_port); }

private:
    TempFolder m_store;
    std::FILE* m_pipe = nullptr;
    int m_pid = 0;
    int m_port = 0;
    std::jthread m_drain;
};

} // namespace Korvane::testing
