/*
 * Builds a throw-away two-level certificate chain with OpenSSL: a self-signed CA and a "localhost"
 * server certificate it signs, each on a new P-256 key, then writes both as PEM files for the
 * peer's TLS mode. Every helper reports failure by throwing std::runtime_error through fail, and
 * the unique_ptr deleters free keys and certificates on every path, throws included.
 */
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "peers_videoplatform/videoplatform_peer.h"

namespace peers::videoplatform {

namespace {

using key_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using cert_ptr = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("local CA: " + what); }

key_ptr new_key() {
    // EVP_EC_gen returns null on failure, which the check turns into an exception.
    key_ptr k(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!k) fail("cannot make a key");
    return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // Issuer and subject are given here so that extensions referring to the issuer resolve against
    // the signing certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1)) fail("cannot add an extension");
    // X509_add_ext keeps its own copy, so the local extension is freed here.
    X509_EXTENSION_free(ext);
}

cert_ptr new_cert(EVP_PKEY* key, const char* cn, long serial) {
    cert_ptr c(X509_new(), X509_free);
    // The version field is zero-based: 2 marks an X.509 v3 certificate, which the extensions added
    // later require.
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    // Valid from one hour before now until thirty days after now.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 30L * 24 * 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_pubkey(c.get(), key);
    return c;
}

void write_file(const std::string& path, const std::function<bool(FILE*)>& body, bool secret) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) fail("cannot write " + path);
    // The key file's mode is narrowed to owner read and write right after creation, before any key
    // bytes are written to it.
    if (secret) ::chmod(path.c_str(), 0600);
    const bool ok = body(f);
    std::fclose(f);
    if (!ok) fail("cannot encode " + path);
}

}  // namespace

local_ca_t make_local_ca(const std::string& dir) {
    // Threads that are never joined (the client's, in tests that run this
    // peer in-process) may still be in OpenSSL while the process exits: its
    // exit handler must not tear the library down under them. Only the first
    // initialisation decides, and this is often the process's first.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::filesystem::create_directories(dir);
    key_ptr ca_key = new_key();
    cert_ptr ca = new_cert(ca_key.get(), "Pavonest Video Platform Test CA", 1);
    // Issuer equal to subject makes the CA self-signed.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) fail("cannot sign the CA");

    key_ptr key = new_key();
    cert_ptr cert = new_cert(key.get(), "localhost", 2);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    // Lists both the host name and the loopback address so either form of the server's address
    // matches.
    add_ext(cert.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    if (!X509_sign(cert.get(), ca_key.get(), EVP_sha256())) fail("cannot sign the server certificate");

    local_ca_t out{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    write_file(out.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; }, false);
    // The server file holds the leaf followed by the CA, so a server loading it presents the whole
    // chain.
    write_file(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1 && PEM_write_X509(f, ca.get()) == 1; }, false);
    // The null cipher and password arguments write the private key unencrypted.
    write_file(out.key_file, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; }, true);
    return out;
}

}  // namespace peers::videoplatform
