// The traversal object "uid.impl.nat2" as the traversal service of the device
// connection (`nat_traversal_i`): every attempt makes its own object, hands it
// the device's serial and the traversal servers, and passes its one outcome on.
//
// A program that links videokit_nat2_device gets the service installed when
// it loads (see install_nat2_traversal); nothing has to call it.
#pragma once

#include <memory>

#include "videokit_device/connect.h"

// A traversal service over the traversal object.
std::shared_ptr<nat_traversal_i> make_nat2_traversal();

// Makes new device connection attempts traverse through the traversal object;
// answers the factory it replaced.
nat_traversal_factory_t install_nat2_traversal();
