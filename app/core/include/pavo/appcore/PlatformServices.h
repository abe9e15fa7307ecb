// The platform services behind the address-book and maps ports: the contacts
// file and the location service over a position source. The application's
// services use them; tests hand in their own book or source.
#pragma once

#include "pavo/appcore/ports/AddressBookPort.h"
#include "pavo/appcore/ports/MapsPort.h"

#include <pavo/services/AddressBook.h>
#include <pavo/services/LocationService.h>

#include <memory>

// The address-book port over the platform's book (none: an empty book).
std::shared_ptr<CSAddressBook> makePlatformAddressBook(std::shared_ptr<pavo::AddressBook> book);
// The location port over the platform's location service fed by `source`.
std::shared_ptr<CSLocationService> makePlatformLocationService(std::shared_ptr<pavo::LocationSource> source);
// This machine has no positioning hardware: the position
// PAVO_SIMULATED_POSITION names ("lat,lon"), else one a few hundred metres
// from the demo school's bus, delivered every 30 seconds while running.
std::shared_ptr<pavo::LocationSource> makeSimulatedLocationSource();
