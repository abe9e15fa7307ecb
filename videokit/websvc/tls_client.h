// The checks every TLS connection of the web-service client makes: the
// system's certificate chain plus an optional extra CA file, the peer's
// certificate verified, its name matched to the host, and the host name sent
// (SNI) unless it is an address. Shared by the transport and the update check.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <string>

namespace websvc {

// The kit's threads are never joined: one may still free a TLS context while
// the process exits, so OpenSSL must not be torn down by its exit handler.
// Only the process's first initialisation of OpenSSL decides; the kit makes
// it at load (the server binders' registration) and again before each context.
inline void keep_openssl_to_the_end() { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); }

// A client context with the system's CAs and extra_ca (when not empty); null
// when extra_ca cannot be read.
inline std::unique_ptr<boost::asio::ssl::context> make_tls_client_context(const std::string& extra_ca) {
    namespace ssl = boost::asio::ssl;
    keep_openssl_to_the_end();
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    ctx->set_default_verify_paths(ec);
    if (!extra_ca.empty()) {
        ctx->load_verify_file(extra_ca, ec);
        if (ec) return nullptr;
    }
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

// Makes the stream verify the peer's certificate against host and name host
// in its hello when host is a name.
template <class Stream>
void check_tls_peer(boost::asio::ssl::stream<Stream>& stream, const std::string& host) {
    namespace ssl = boost::asio::ssl;
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(host));
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    if (ec) SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
}

}  // namespace websvc
