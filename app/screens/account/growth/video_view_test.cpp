// The small video view: it plays an address as soon as it gets one.
#include <pavo/growth/GrowthScreens.h>

#include <pavo/media/MoviePlayer.h>

#include <gtest/gtest.h>

#include <QPointer>

namespace {

// Checks that the small video view starts a playing player for each address it is given and keeps
// the picture filling the view. The fixture installs a fake surface factory before each test and
// clears it afterwards, so the player can be cast to the fake and its source, state and play count
// read.
class VideoViewTest : public ::testing::Test {
protected:
    VideoViewTest() {
        // Installed before the view is built, so any player the view makes is a fake surface.
        media::MoviePlayerView::setSurfaceFactory([] { return std::make_unique<media::FakeMovieSurface>(); });
    }
    ~VideoViewTest() override { media::MoviePlayerView::setSurfaceFactory(nullptr); }
};

TEST_F(VideoViewTest, PlaysEachAddressAtOnceFillingTheView) {
    CSVideoView view;
    view.resize(230, 128);
    view.show();
    // No player exists until an address is set.
    EXPECT_FALSE(view.player());
    EXPECT_TRUE(view.tapGes());
    EXPECT_FALSE(view.longPressGes);

    const QUrl first = QUrl::fromLocalFile("/tmp/first.mp4");
    view.setVideoURL(first);
    EXPECT_EQ(view.videoURL(), first);
    auto* player = dynamic_cast<media::FakeMovieSurface*>(view.player());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->source(), first);
    EXPECT_EQ(player->state(), media::MovieSurface::State::Playing);
    EXPECT_EQ(player->plays(), 1);
    QPointer<QWidget> picture = player->videoWidget();
    EXPECT_EQ(picture->parentWidget(), &view);
    EXPECT_EQ(picture->geometry(), view.rect());
    // Resizing after playback starts must refit the picture too, not only the first layout.
    view.resize(320, 180);
    EXPECT_EQ(picture->geometry(), view.rect());

    // A new address gets a new player; the old picture goes.
    const QUrl second("https://media.example/history_video/93/topic_c7/1-1.mp4");
    view.setVideoURL(second);
    auto* next = dynamic_cast<media::FakeMovieSurface*>(view.player());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->source(), second);
    EXPECT_EQ(next->state(), media::MovieSurface::State::Playing);
    // The QPointer goes null once the first picture widget is deleted, and a single direct child
    // means only the new picture remains.
    EXPECT_FALSE(picture);
    EXPECT_EQ(view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

}  // namespace
