/*
 * Checks MoviePlayerView with a fake surface, installed through the factory, which records the
 * last surface created in fake. The tests cover the source and the full-window geometry, a
 * caller's overlay button that leaves playback running, a done button that calls back once,
 * closing at the end only when asked, errors kept for the caller, and PAVO_MOVIE choosing the
 * fake.
 */
#include "pavo/media/MoviePlayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

namespace {

using media::FakeMovieSurface;
using media::MoviePlayerView;
using media::MovieSurface;

class MoviePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(375, 667);
        window.show();
        // The view owns the surface. The fixture keeps only a raw pointer, which is valid while
        // that view is alive.
        MoviePlayerView::setSurfaceFactory([this] {
            auto surface = std::make_unique<FakeMovieSurface>();
            fake = surface.get();
            return surface;
        });
    }
    void TearDown() override {
        MoviePlayerView::setSurfaceFactory({});
        // Deferred deletes are flushed so that dismissed players are freed before the next test
        // starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget window;
    FakeMovieSurface* fake = nullptr;
};

TEST_F(MoviePlayerTest, PlaysTheFileOverTheWholeWindowWithTheCallersButton) {
    const QUrl file = QUrl::fromLocalFile("/tmp/cache/ABCDEF.mp4");
    auto* player = new MoviePlayerView(file);
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->source(), file);
    // A "保存" button over the picture, as the month list adds.
    auto* save = new QPushButton("保存", player->overlayView());
    save->setGeometry(152, 54, 70, 32);
    int saves = 0;
    QObject::connect(save, &QPushButton::clicked, [&] { ++saves; });
    player->presentOver(&window);
    player->play();
    EXPECT_EQ(MoviePlayerView::current(), player);
    EXPECT_EQ(player->geometry(), window.rect());
    EXPECT_EQ(fake->state(), MovieSurface::State::Playing);
    EXPECT_EQ(fake->plays(), 1);
    EXPECT_TRUE(save->isVisible());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(fake->state(), MovieSurface::State::Playing);  // saving does not stop the movie
}

TEST_F(MoviePlayerTest, TheDoneButtonStopsAndCallsBackOnce) {
    auto* player = new MoviePlayerView(QUrl::fromLocalFile("/tmp/a.mp4"));
    int done = 0;
    player->setDoneCallback([&] { ++done; });
    player->presentOver(&window);
    player->play();
    QTest::mouseClick(player->doneButton(), Qt::LeftButton);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(fake->state(), MovieSurface::State::Stopped);
    EXPECT_TRUE(player->isDismissed());
    EXPECT_FALSE(player->isVisible());
    EXPECT_FALSE(MoviePlayerView::current());
    // After the done button, a second dismiss() and a play() neither call back again nor start the
    // surface.
    player->dismiss();
    player->play();  // a closed player stays quiet
    EXPECT_EQ(done, 1);
    EXPECT_EQ(fake->plays(), 1);
}

TEST_F(MoviePlayerTest, TheEndOfTheMovieClosesOnlyWhenAsked) {
    // Both settings are run in one test. Deferred deletes are flushed each time, so fake always
    // belongs to the live player.
    for (bool closes : {false, true}) {
        auto* player = new MoviePlayerView(QUrl::fromLocalFile("/tmp/b.mp4"));
        int done = 0;
        player->setDoneCallback([&] { ++done; });
        player->setDismissesAtEnd(closes);
        player->presentOver(&window);
        player->play();
        fake->finish();
        EXPECT_EQ(done, closes ? 1 : 0) << closes;
        EXPECT_EQ(player->isDismissed(), closes);
        // The player that stays open is dismissed by hand, so that it is deleted as well.
        if (!closes) player->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MoviePlayerTest, APlaybackErrorIsKeptForTheCaller) {
    auto* player = new MoviePlayerView(QUrl::fromLocalFile("/tmp/broken.mp4"));
    player->presentOver(&window);
    player->play();
    fake->failWith("unsupported format");
    EXPECT_EQ(player->lastError(), "unsupported format");
    EXPECT_FALSE(player->isDismissed());
    // dismiss() schedules the deletion, which TearDown then carries out.
    player->dismiss();
}

TEST_F(MoviePlayerTest, PavoMovieFakeChoosesTheFakeSurface) {
    // With the test factory cleared, the constructor falls through to the environment variable.
    MoviePlayerView::setSurfaceFactory({});
    qputenv("PAVO_MOVIE", "fake");
    auto* player = new MoviePlayerView(QUrl::fromLocalFile("/tmp/c.mp4"));
    // The variable is read only during construction, so it can be removed right away.
    qunsetenv("PAVO_MOVIE");
    EXPECT_TRUE(dynamic_cast<FakeMovieSurface*>(player->surface()));
    // This player was never presented or dismissed, so nothing else deletes it.
    delete player;
}

}  // namespace
