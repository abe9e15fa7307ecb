/*
 * Drives the people picker through its person and value steps with a recording delegate. Also
 * drives the share sheet through its copy and mail targets while the application's URL opening is
 * hooked. The share test replaces a process-wide hook and the static list of shares, so it clears
 * the list first and removes the hook at the end.
 */
#include "pavo/ui/Application.h"
#include "pavo/ui/PeoplePicker.h"
#include "pavo/ui/ShareSheet.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QUrlQuery>

namespace {

struct Picks : ui::PeoplePickerNavigationControllerDelegate {
    QStringList log;
    bool peoplePickerNavigationControllerShouldContinueAfterSelectingPerson(ui::PeoplePickerNavigationController*,
                                                                           const ui::PickerPerson& person,
                                                                           int identifier) override {
        // Records the chosen person's name with the phone at the selected value index.
        log << person.compositeName + ":" + person.phones.value(identifier);
        return false;
    }
    void peoplePickerNavigationControllerDidCancel(ui::PeoplePickerNavigationController*) override { log << "cancel"; }
};

TEST(PeoplePicker, PersonThenValue) {
    auto picker = std::make_shared<ui::PeoplePickerNavigationController>(
        QList<ui::PickerPerson>{{"0", "李四", {"138", "139"}}, {"1", "王五", {}}});
    Picks picks;
    picker->setPeoplePickerDelegate(&picks);
    picker->view();
    picker->selectValue(0);  // no person open yet: nothing
    picker->selectPerson(0);
    EXPECT_EQ(picker->openPerson(), 0);
    picker->selectValue(1);
    // Index 7 is past the person's two phones, and no log entry appears for it.
    picker->selectValue(7);
    picker->cancel();  // back to the list first
    EXPECT_EQ(picker->openPerson(), -1);
    picker->cancel();
    // Only the in-range value and the final cancel reached the delegate.
    EXPECT_EQ(picks.log, (QStringList{"李四:139", "cancel"}));
}

TEST(ShareSheet, TargetsCopyMailAndRecord) {
    QList<QUrl> opened;
    // The hook records each URL and reports success instead of opening anything.
    ui::Application::shared().setOpenURLHook([&](const QUrl& u) {
        opened << u;
        return true;
    });
    ui::ShareSheet::shares().clear();
    ui::ShareContent content{"标题", "请用浏览器打开 http://a.example/d", QUrl("http://a.example/d"), {}};
    QList<std::pair<ui::ShareSheet::Target, bool>> done;
    auto make = [&] {
        return new ui::ShareSheet(content, {ui::ShareSheet::Copy, ui::ShareSheet::Mail},
                                  [&](ui::ShareSheet::Target t, bool ok) { done.append({t, ok}); });
    };
    auto* sheet = make();
    sheet->show();
    // show makes this sheet the current one.
    EXPECT_EQ(ui::ShareSheet::current(), sheet);
    sheet->shareTo(ui::ShareSheet::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), content.text);
    // Once the copy target is handled, no sheet is current.
    EXPECT_EQ(ui::ShareSheet::current(), nullptr);

    sheet = make();
    sheet->shareTo(ui::ShareSheet::Sms);  // not offered: nothing
    sheet->shareTo(ui::ShareSheet::Mail);
    // The Sms target was not among those offered, so only Mail opened a URL.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "mailto");
    EXPECT_EQ(QUrlQuery(opened.first()).queryItemValue("subject", QUrl::FullyDecoded), "标题");
    // Each handled target is kept in the shared list and reported once to the callback.
    ASSERT_EQ(ui::ShareSheet::shares().size(), 2);
    EXPECT_EQ(done.size(), 2);
    // Reset so the hook does not outlive the list it captured by reference.
    ui::Application::shared().setOpenURLHook({});
}

}  // namespace
