// The address-book port: the platform's contacts, asked for access and then
// listed for the user to pick a person's number.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct CSContact {
    QString identifier;  // stable within one book
    QString compositeName;
    QStringList phones;  // as stored, unformatted
};

class CSAddressBook {
public:
    virtual ~CSAddressBook() = default;
    // Asks for access; `granted` runs once on the main thread with the answer,
    // in a later turn (never inside the call).
    virtual void requestAccess(std::function<void(bool granted)> granted) = 0;
    // The people in the book; empty when access was refused.
    virtual QList<CSContact> people() const = 0;
};
