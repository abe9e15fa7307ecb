/*
 * Tests AddressBook in three areas. Parsing JSON skips entries of the wrong type. Malformed,
 * missing or oversized files give an empty book with an error. Access answers arrive only after
 * the main queue runs.
 */
#include "pavo/services/AddressBook.h"

#include <pavo/foundation/MainQueue.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(AddressBook, ReadsPeopleAndSkipsMalformedEntries) {
    // The plain string among the people and the number among the phones are of the wrong type and
    // are skipped; the person without phones still counts.
    auto book = pavo::AddressBook::fromJson(R"({"access": true, "people": [
        {"name": "李四", "phones": ["138-0013-8000", 5, "010 6666 7777"]},
        "not a person",
        {"name": "王五"}
    ]})");
    ASSERT_EQ(book->people().size(), 2);
    EXPECT_EQ(book->people()[0].compositeName, "李四");
    EXPECT_EQ(book->people()[0].phones, (QStringList{"138-0013-8000", "010 6666 7777"}));
    EXPECT_TRUE(book->people()[1].phones.isEmpty());
    EXPECT_TRUE(book->accessGranted());
}

TEST(AddressBook, BadFilesGiveAnEmptyBookWithAReason) {
    EXPECT_TRUE(pavo::AddressBook::fromJson("{not json")->people().isEmpty());
    EXPECT_FALSE(pavo::AddressBook::fromJson("{not json")->error().isEmpty());
    auto missing = pavo::AddressBook::fromFile("/nonexistent/contacts.json");
    EXPECT_TRUE(missing->people().isEmpty());
    EXPECT_FALSE(missing->error().isEmpty());
    QTemporaryDir dir;
    QFile big(dir.filePath("big.json"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over kMaxFileBytes must already be refused.
    big.write(QByteArray(pavo::AddressBook::kMaxFileBytes + 1, ' '));
    big.close();
    EXPECT_FALSE(pavo::AddressBook::fromFile(big.fileName())->error().isEmpty());
}

TEST(AddressBook, AccessIsAnsweredLaterOnTheMainThread) {
    auto book = pavo::AddressBook::fromJson(R"({"access": false, "people": []})");
    int answers = 0;
    bool granted = true;
    book->requestAccessWithCompletion([&](bool g) {
        ++answers;
        granted = g;
    });
    // No answer may come before the queue is drained, and exactly one after.
    EXPECT_EQ(answers, 0);
    pavo::MainQueue::drain();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(granted);
}

}  // namespace
