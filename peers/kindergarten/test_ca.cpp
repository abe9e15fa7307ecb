/*
 * Creates a throwaway certificate authority and server certificates for tests with OpenSSL.
 * makeTestCa generates a P-256 key and a self-signed CA certificate valid for 3650 days, and
 * writes them as "ca.key" and "ca.pem" under the given directory. issueServerCert reads those two
 * files back, makes a fresh key and a leaf certificate for the given host names, signs it with the
 * CA key, and writes "<stem>.key" and "<stem>.pem", the latter holding the leaf followed by the CA
 * certificate. So issueServerCert needs the CA files to exist first. Each failure throws
 * std::runtime_error prefixed "test CA:", and each file is written to a ".tmp" sibling and then
 * renamed into place.
 */
#include "peers_kindergarten/test_ca.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace peers::kindergarten {
namespace {

// One deleter overloaded per OpenSSL type, so each unique_ptr alias frees with the matching
// OpenSSL function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Free>;

[[noreturn]] void fail(const std::string& what) {
    // Only the oldest queued error is reported; the queue is then cleared so a later failure does
    // not pick up stale entries.
    unsigned long code = ERR_get_error();
    char buf[256] = {0};
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error("test CA: " + what + (code ? std::string(": ") + buf : std::string()));
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("cannot create a key");
    return key;
}

void setRandomSerial(X509* cert) {
    // Sixteen random bytes make serials of certificates from the same CA differ.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) fail("no random serial");
    bytes[0] &= 0x7f;  // keep the serial positive
    // The BIGNUM is freed on the failure path as well as on success.
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert))) {
        BN_free(bn);
        fail("cannot set the serial");
    }
    BN_free(bn);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject are set on the context so that "hash" and "keyid:always" can be
    // computed; for a self-signed certificate both are the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || !X509_add_ext(cert, ext.get(), -1)) fail("cannot add extension " + value);
}

CertPtr newCert(const std::string& commonName, EVP_PKEY* key, long days) {
    CertPtr cert(X509_new());
    if (!cert) fail("cannot create a certificate");
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    setRandomSerial(cert.get());
    // notBefore is set one hour back so a certificate is valid at once even with small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Days become seconds: 825 days is 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24L * 3600L);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The subject always has this fixed organisation and the given common name; the issuer name is
    // set by the caller.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Pavonest"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    if (X509_set_pubkey(cert.get(), key) != 1) fail("cannot set the public key");
    return cert;
}

std::string pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("cannot encode a certificate");
    char* data = nullptr;
    // The data points into memory owned by the BIO, so it is copied into the string before the BIO
    // is freed.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

std::string pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The key is written without a passphrase, so it can be read back with null callbacks in
    // issueServerCert.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot encode a key");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

void writeFile(const std::string& path, const std::string& text, bool secret) {
    std::filesystem::path p(path);
    // Writing to a ".tmp" sibling and renaming it over the target means a reader sees either the
    // old file or the complete new one.
    std::filesystem::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("test CA: cannot write " + tmp.string());
        // The mode is narrowed right after opening and before any content is written.
        if (secret) ::chmod(tmp.c_str(), 0600);
        out << text;
        // The stream is flushed and checked inside the block, and closed when it ends, before the
        // rename.
        if (!out.flush()) throw std::runtime_error("test CA: cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, p);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("test CA: cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isIpAddress(const std::string& name) {
    unsigned char buf[16];
    // Sixteen bytes hold an IPv6 address; the result decides between an "IP:" and a "DNS:" entry
    // in the alternative names.
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

CaFiles makeTestCa(const std::string& dir, const std::string& commonName) {
    std::filesystem::create_directories(dir);
    KeyPtr key = newKey();
    CertPtr cert = newCert(commonName, key.get(), 3650);
    // Self-signed: the issuer name is the certificate's own subject.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    // pathlen:0 lets this CA sign only leaf certificates, not further CAs.
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every extension added before it.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("cannot sign the CA certificate");

    CaFiles files{(std::filesystem::path(dir) / "ca.pem").string(), (std::filesystem::path(dir) / "ca.key").string()};
    writeFile(files.keyPath, pemOf(key.get()), true);
    writeFile(files.certPath, pemOf(cert.get()), false);
    return files;
}

ServerCertFiles issueServerCert(const CaFiles& ca, const std::string& dir, const std::vector<std::string>& hostnames,
                                const std::string& stem) {
    // The first host name also becomes the common name.
    if (hostnames.empty()) throw std::runtime_error("test CA: a server certificate needs a host name");
    std::filesystem::create_directories(dir);

    std::string caPem = readFile(ca.certPath);
    std::string caKeyPem = readFile(ca.keyPath);
    BioPtr caBio(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
    CertPtr caCert(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr));
    if (!caCert) fail("cannot read the CA certificate " + ca.certPath);
    BioPtr keyBio(BIO_new_mem_buf(caKeyPem.data(), static_cast<int>(caKeyPem.size())));
    KeyPtr caKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!caKey) fail("cannot read the CA key " + ca.keyPath);

    KeyPtr key = newKey();
    CertPtr cert = newCert(hostnames.front(), key.get(), 825);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));

    std::string san;
    for (const std::string& name : hostnames) {
        if (name.empty() || name.find_first_of(",\n\r") != std::string::npos)
            throw std::runtime_error("test CA: unusable host name '" + name + "'");
        if (!san.empty()) san += ",";
        san += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
    // keyid:always takes the CA's key identifier, which is why the CA certificate is passed as
    // issuer.
    addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    addExtension(cert.get(), caCert.get(), NID_subject_alt_name, san);
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0) fail("cannot sign the server certificate");

    ServerCertFiles files{(std::filesystem::path(dir) / (stem + ".pem")).string(),
                          (std::filesystem::path(dir) / (stem + ".key")).string()};
    writeFile(files.keyPath, pemOf(key.get()), true);
    // The certificate file carries the leaf followed by the CA certificate, so a server can
    // present the whole chain from one file.
    writeFile(files.certPath, pemOf(cert.get()) + pemOf(caCert.get()), false);
    return files;
}

}  // namespace peers::kindergarten
