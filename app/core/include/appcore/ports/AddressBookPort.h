// The address-book port: the platform's contacts, asked for access and for
// one picked phone number.
#pragma once

#include <QString>

#include <functional>

class CSAddressBook {
public:
    virtual ~CSAddressBook() = default;
    // Asks for access; `granted` runs once on the main thread with the answer.
    virtual void requestAccess(std::function<void(bool granted)> granted) = 0;
    // Lets the user pick one phone number of one person; `picked` gets the
    // number as stored and the person's full name, or nothing runs when the
    // user cancels.
    virtual void pickPhoneNumber(std::function<void(const QString& phone, const QString& name)> picked) = 0;
};
