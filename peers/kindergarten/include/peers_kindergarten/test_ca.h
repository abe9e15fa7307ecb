// A throw-away certificate authority for the local peers.
//
// Tests and the demo create their own CA and server certificate at start-up, so
// clients keep full certificate and host-name verification and only add this CA
// as an extra trust anchor.
#pragma once

#include <string>
#include <vector>

namespace peers::kindergarten {

struct CaFiles {
    std::string certPath;  // PEM certificate of the CA (the file clients trust)
    std::string keyPath;   // PEM private key of the CA (mode 0600)
};

struct ServerCertFiles {
    std::string certPath;  // PEM server certificate followed by the CA certificate
    std::string keyPath;   // PEM private key (mode 0600)
};

// Creates a self-signed CA (P-256 key, SHA-256) in `dir` as "ca.pem" and "ca.key".
// The directory is created when missing. Throws std::runtime_error on failure.
CaFiles makeTestCa(const std::string& dir, const std::string& commonName = "Pavonest Local Test CA");

// Issues a server certificate signed by `ca` for the given host names, written to
// `dir` as "<stem>.pem" and "<stem>.key". Names that parse as IPv4 or IPv6
// addresses become IP subject alternative names, the others DNS names.
// Throws std::runtime_error on failure.
ServerCertFiles issueServerCert(const CaFiles& ca, const std::string& dir,
                                const std::vector<std::string>& hostnames = {"localhost", "127.0.0.1"},
                                const std::string& stem = "server");

}  // namespace peers::kindergarten
