/*
 * Generates an in-memory certificate authority and a server certificate signed by it, and turns
 * certificates into PEM text. Generate works in a fixed order: both keys, the self-signed CA, then
 * the server certificate, which takes its issuer name and authority key identifier from the CA.
 * Smart pointers hold the keys and certificates until the last signature has succeeded; only then
 * does the TlsCertificate take them over, to free them in its destructor. The CA file receives the
 * certificate alone, no key.
 */
#include "sim/TlsCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Korvane::sim {
namespace {

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct BioDeleter {
    void operator()(BIO* p) const { BIO_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// OpenSSL's reason for the last failure, for the error text.
std::string OpenSslReason(const std::string& step)
{
    // Takes the earliest queued error and drops the rest, so leftovers do not turn up in the text
    // of a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return step + (code != 0 ? std::string(": ") + text : std::string());
}

bool IsIpv4Address(const std::string& host)
{
    int dots = 0;
    size_t digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

// The context lets OpenSSL derive values: "hash" is computed from the certificate's own key,
// "keyid" is read from the issuer. X509_add_ext stores a copy, so the extension made here is still
// freed here.
bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate with a random serial number, valid from an hour ago for 30 days.
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& commonName)
{
    X509Ptr certificate(X509_new());
    if (!certificate) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Copies the value into the certificate's own serial field, so the BIGNUM is freed on success
    // and failure alike.
    const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
    BN_free(number);
    if (!serialSet) return nullptr;
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Version fields count from zero: 2 means X.509 v3, the version that allows extensions.
    const bool ok = X509_set_version(certificate.get(), 2) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) != nullptr &&
                    X509_set_pubkey(certificate.get(), key) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>("Halvex simulator"), -1, -1, 0) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
    return ok ? std::move(certificate) : nullptr;
}

std::string Pem(X509* certificate)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied into the string before it is freed. Empty
    // means failure.
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

} // namespace

std::unique_ptr<TlsCertificate> TlsCertificate::Generate(const std::string& host, std::string& error)
{
    if (host.empty()) {
        error = "no host for the server certificate";
        return nullptr;
    }
    std::unique_ptr<TlsCertificate> made(new TlsCertificate());
    made->m_host = host;

    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        error = OpenSslReason("key generation failed");
        return nullptr;
    }

    X509Ptr ca = NewCertificate(caKey.get(), "Halvex simulator CA for " + host);
    // Subject and issuer are the same name, which makes this the root. With pathlen:0 it may sign
    // end certificates but no further CA. Signing comes last because the signature covers the
    // names and extensions set before it.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        error = OpenSslReason("the CA certificate could not be made");
        return nullptr;
    }

    const std::string altName = (IsIpv4Address(host) ? "IP:" : "DNS:") + host;
    X509Ptr server = NewCertificate(serverKey.get(), host);
    // keyid:always fails unless the issuer carries a subject key identifier, so the CA must have
    // got its own first.
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(server.get(), ca.get(), NID_subject_alt_name, altName) ||
        !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        error = OpenSslReason("the server certificate could not be made for " + host);
        return nullptr;
    }

    // Nothing can fail from here on, so each object passes to made exactly once.
    made->m_caKey = caKey.release();
    made->m_caCertificate = ca.release();
    made->m_serverKey = serverKey.release();
    made->m_serverCertificate = server.release();
    return made;
}

// The OpenSSL free functions accept null, so an object abandoned halfway through Generate is
// destroyed the same way.
TlsCertificate::~TlsCertificate()
{
    X509_free(m_serverCertificate);
    EVP_PKEY_free(m_serverKey);
    X509_free(m_caCertificate);
    EVP_PKEY_free(m_caKey);
}

std::string TlsCertificate::CaCertificatePem() const
{
    return Pem(m_caCertificate);
}

std::string TlsCertificate::ServerCertificatePem() const
{
    return Pem(m_serverCertificate);
}

bool TlsCertificate::WriteCaFile(const std::string& path, std::string& error) const
{
    const std::string pem = CaCertificatePem();
    if (pem.empty()) {
        error = "the CA certificate could not be written as PEM";
        return false;
    }
    // Beside the target, so the rename stays within one file system.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << pem;
        // Closed before the check, because buffered bytes may fail to reach the disk only at this
        // point.
        file.close();
        if (!file) {
            error = "cannot write the CA file " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code failure;
    // The error_code overload reports a failure here instead of throwing.
    std::filesystem::rename(temporary, path, failure);
    if (failure) {
        error = "cannot move the CA file to " + path + ": " + failure.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace Korvane::sim
