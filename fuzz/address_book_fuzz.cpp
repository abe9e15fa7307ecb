// The contacts file as found on disk: read into an address book, whose
// entries must all be people with text names and phone values.
#include <pavo/services/AddressBook.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto book = pavo::AddressBook::fromJson(bytes);
    if (!book) std::abort();
    qsizetype phones = 0;
    for (const pavo::Contact& c : book->people()) phones += c.phones.size();
    // Every phone value came from a string of the input.
    if (phones > static_cast<qsizetype>(size)) std::abort();
    return 0;
}
