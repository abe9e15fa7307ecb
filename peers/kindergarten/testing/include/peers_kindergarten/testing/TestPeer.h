// The kindergarten peer as tests start it: a throw-away CA made once per
// process (removed at exit), a server certificate it signs for the loopback
// names, and a started peer on free ports. Clients trust caPath() as their
// extra CA and keep full certificate and host-name checks.
#pragma once

#include "peers_kindergarten/kindergarten_peer.h"
#include "peers_kindergarten/test_ca.h"

#include <memory>
#include <string>

namespace peers::kindergarten::testing {

// A started peer with `settings` (their certificate and key are replaced by
// the process's test certificate).
std::unique_ptr<KindergartenPeer> startPeer(PeerSettings settings = {});

// The CA that signed the peers' certificate (to issue other certificates),
// and its PEM certificate file.
const CaFiles& testCa();
const std::string& caPath();

}  // namespace peers::kindergarten::testing
