// The address book: a stand-in for the phone's contacts, read from a JSON
// file. The file is a list of people, or an object {"access": bool,
// "people": [...]} where "access": false stands for a user who refused the
// app access. Each person is {"name": text, "phones": [text, ...]}; other
// keys are ignored, and entries of the wrong shape are skipped.
//
// Access is asked asynchronously: the answer arrives on the main thread in
// a later turn, never inside the call.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace pavo {

struct Contact {
    QString identifier;  // the position in the file, as text
    QString compositeName;
    QStringList phones;
};

class AddressBook {
public:
    // Contacts files larger than this are refused (read as empty).
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    // The file named by PAVO_ADDRESS_BOOK, or an empty book.
    static std::shared_ptr<AddressBook> fromEnvironment();
    // Reads the file now; a missing or unreadable file gives an empty book
    // with access granted, and error() says why.
    static std::shared_ptr<AddressBook> fromFile(const QString& path);
    static std::shared_ptr<AddressBook> fromJson(const QByteArray& json);

    bool accessGranted() const { return granted_; }
    void setAccessGranted(bool granted) { granted_ = granted; }
    QList<Contact> people() const { return people_; }
    QString error() const { return error_; }

    // Asks for access; `completion` gets the answer on the main thread later.
    void requestAccessWithCompletion(std::function<void(bool granted)> completion);

private:
    bool granted_ = true;
    QList<Contact> people_;
    QString error_;
};

}  // namespace pavo
