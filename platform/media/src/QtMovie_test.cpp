// The Qt Multimedia surface with a real (tiny) movie: it plays to the end
// and says so. Skipped where Qt has no media backend.
#include "pavo/media/MoviePlayer.h"
#include "testing/TestClip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace {

TEST(QtMovieSurfaceTest, PlaysAShortClipToItsEnd) {
    QTemporaryDir dir;
    media::testing::ClipShape shape;
    shape.frames = 8;
    shape.redFrames = 4;
    const QString clip = dir.filePath("clip.mp4");
    ASSERT_TRUE(media::testing::writeClip(clip, shape));
    QWidget window;
    window.resize(375, 667);
    window.show();
    media::MoviePlayerView::setSurfaceFactory([] { return media::makeQtMovieSurface(); });
    QPointer<media::MoviePlayerView> player = new media::MoviePlayerView(QUrl::fromLocalFile(clip));
    media::MoviePlayerView::setSurfaceFactory({});
    int done = 0;
    player->setDoneCallback([&] { ++done; });
    player->setDismissesAtEnd(true);  // the end closes (and deletes) the player
    player->presentOver(&window);
    player->play();
    const bool ended =
        QTest::qWaitFor([&] { return done > 0 || (player && !player->lastError().isEmpty()); }, 30000);
    if (player && !player->lastError().isEmpty()) {
        const QString error = player->lastError();
        player->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GTEST_SKIP() << "no usable media backend: " << error.toStdString();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(done, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(player.isNull());
}

}  // namespace
