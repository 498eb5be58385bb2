// The server side of TLS over a connection a scripted peer accepted: OpenSSL on memory
// buffers, the bytes carried by the platform's socket, so a peer scripts its answers over
// HTTPS the way it does over plain HTTP. Ends with a close_notify, so the client sees the
// end of a body exactly where a plain connection would show it.
#pragma once

#include "platform/TcpSocket.h"
#include "sim/TlsCertificate.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace Korvane::testing {

class ScriptedTlsLink {
public:
    ScriptedTlsLink(platform::TcpSocket& socket, const sim::TlsCertificate& identity) : m_socket(socket)
    {
        m_context = SSL_CTX_new(TLS_server_method());
        if (m_context == nullptr || SSL_CTX_use_certificate(m_context, identity.ServerCertificate()) != 1 ||
            SSL_CTX_use_PrivateKey(m_context, identity.ServerKey()) != 1) {
            return;
        }
        m_ssl = SSL_new(m_context);
        if (m_ssl == nullptr) return;
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl, in, out);  // the connection owns both from here
        m_in = in;
        m_out = out;
        SSL_set_accept_state(m_ssl);
    }
    ~ScriptedTlsLink()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }
    ScriptedTlsLink(const ScriptedTlsLink&) = delete;
    ScriptedTlsLink& operator=(const ScriptedTlsLink&) = delete;

    // The handshake; false when the client left or refused it.
    bool Accept()
    {
        if (m_ssl == nullptr || m_in == nullptr || m_out == nullptr) return false;
        for (;;) {
            const int result = SSL_do_handshake(m_ssl);
            if (!Flush()) return false;
            if (result == 1) return true;
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || Fill() <= 0) return false;
        }
    }

    // As TcpSocket::Receive, of the plain text.
    int64_t Receive(char* buffer, size_t capacity)
    {
        for (;;) {
            const int result = SSL_read(m_ssl, buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
            if (!Flush()) return -1;
            if (result > 0) return result;
            const int error = SSL_get_error(m_ssl, result);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (error != SSL_ERROR_WANT_READ) return -1;
            const int64_t filled = Fill();
            if (filled <= 0) return filled;
        }
    }

    // As TcpSocket::Send, of the plain text.
    int64_t Send(const char* data, size_t count)
    {
        const int result = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(count, INT_MAX)));
        if (result <= 0) return -1;
        return Flush() ? result : -1;
    }

    void Close()
    {
        SSL_shutdown(m_ssl);
        Flush();
    }

private:
    int64_t Fill()
    {
        char buffer[16384];
        const int64_t got = m_socket.Receive(buffer, sizeof buffer);
        if (got > 0) BIO_write(m_in, buffer, static_cast<int>(got));
        return got;
    }

    bool Flush()
    {
        char buffer[16384];
        for (int length; (length = BIO_read(m_out, buffer, sizeof buffer)) > 0;) {
            for (int at = 0; at < length;) {
                const int64_t sent = m_socket.Send(buffer + at, static_cast<size_t>(length - at));
                if (sent <= 0) return false;
                at += static_cast<int>(sent);
            }
        }
        return true;
    }

    platform::TcpSocket& m_socket;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
};

} // namespace Korvane::testing
