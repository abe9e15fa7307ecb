#include <gtest/gtest.h>
#include "peers_kindergarten/kindergarten_peer.h"
TEST(KindergartenPeer, Placeholder) {}
