// The simulator's own TLS identity, made at start: a certificate authority that exists only
// for this run, and a server certificate it signs for the address the service listens on
// (subjectAltName IP for an address, DNS for a name). The client trusts the CA through the
// PEM file written here, so verification stays on against a server that has no public name.
#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace Korvane::sim {

class TlsCertificate {
public:
    // A fresh CA and a server certificate for host (dotted IPv4 address or host name), both
    // on new P-256 keys. Null with a reason in error when OpenSSL refuses a step.
    static std::unique_ptr<TlsCertificate> Generate(const std::string& host, std::string& error);
    ~TlsCertificate();
    TlsCertificate(const TlsCertificate&) = delete;
    TlsCertificate& operator=(const TlsCertificate&) = delete;

    // Writes the CA certificate as PEM (through a temporary file and a rename, so a reader
    // never sees half a file). False with a reason in error.
    bool WriteCaFile(const std::string& path, std::string& error) const;

    const std::string& Host() const { return m_host; }
    std::string CaCertificatePem() const;
    std::string ServerCertificatePem() const;
    // The server's objects for the TLS server; owned here, valid as long as this object.
    X509* ServerCertificate() const { return m_serverCertificate; }
    EVP_PKEY* ServerKey() const { return m_serverKey; }

private:
    TlsCertificate() = default;

    std::string m_host;
    EVP_PKEY* m_caKey = nullptr;
    X509* m_caCertificate = nullptr;
    EVP_PKEY* m_serverKey = nullptr;
    X509* m_serverCertificate = nullptr;
};

} // namespace Korvane::sim
