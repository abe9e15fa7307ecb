/*
 * Checks the export session, the still-picture generator and the photo album against small clips
 * made by writeClip, reading the results back with FFmpeg. The VideoTest fixture writes a fresh
 * source clip into a temporary folder for each test, and the export tests then probe the output's
 * container, codecs, size and length. Other tests cover the asynchronous path, failures on files
 * that are not movies, cancelling, the time limit, and a completion that drops the last reference
 * to its session.
 */
#include "pavo/media/AssetImageGenerator.h"
#include "pavo/media/PhotoAlbum.h"
#include "pavo/media/VideoExportSession.h"
#include "testing/TestClip.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using media::VideoExportSession;

// What a file holds, read with FFmpeg directly.
struct Probe {
    // Set only when the file opened and its stream information was read; the other fields stay at
    // their defaults otherwise.
    bool opened = false;
    AVCodecID video = AV_CODEC_ID_NONE;
    AVCodecID audio = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    double seconds = 0;
    QString format;
};

// For several streams of one type the last one wins; a missing or unreadable file gives a Probe
// with opened false.
Probe probe(const QString& path) {
    Probe p;
    AVFormatContext* input = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&input, name.constData(), nullptr, nullptr) < 0) return p;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        p.opened = true;
        p.format = QString::fromLatin1(input->iformat->name);
        // The container's length in seconds, from FFmpeg's microsecond count.
        p.seconds = input->duration / double(AV_TIME_BASE);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVCodecParameters* par = input->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                p.video = par->codec_id;
                p.width = par->width;
                p.height = par->height;
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                p.audio = par->codec_id;
            }
        }
    }
    avformat_close_input(&input);
    return p;
}

// The index ("moov") sits before the data ("mdat") for network use.
bool indexBeforeData(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Only the first MiB is looked at: for the tiny test clips it holds both box names, and an
    // index found with no data name before it counts as first.
    const QByteArray head = file.read(1 << 20);
    const int moov = head.indexOf("moov");
    const int mdat = head.indexOf("mdat");
    return moov >= 0 && (mdat < 0 || moov < mdat);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Loose colour tests, as encoding shifts the exact red and blue of the clip's pictures.
bool isReddish(const QColor& c) { return c.red() > 150 && c.blue() < 100; }
bool isBluish(const QColor& c) { return c.blue() > 150 && c.red() < 100; }

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        clip = dir.filePath("source.mp4");
        ASSERT_TRUE(media::testing::writeClip(clip));
    }
    QTemporaryDir dir;
    QString clip;
};

TEST_F(VideoTest, MediumExportIsASmallerMpeg4WithH264AndAacAndItsIndexFirst) {
    // A playable clip is offered the medium preset.
    EXPECT_TRUE(VideoExportSession::exportPresetsCompatibleWithAsset(clip).contains(media::kExportPresetMediumQuality));
    media::testing::ClipShape big;
    big.width = 960;
    big.height = 540;
    const QString source = dir.filePath("big.mp4");
    ASSERT_TRUE(media::testing::writeClip(source, big));

    VideoExportSession session(source, media::kExportPresetMediumQuality);
    // The output's folder does not exist yet; the session has to create it.
    const QString output = dir.filePath("private/wrenfold-tmp.mp4");
    session.setOutputPath(output);
    // With network use the index must precede the data, which indexBeforeData checks below.
    session.setShouldOptimizeForNetworkUse(true);
    session.setOutputFileType(media::kFileTypeMPEG4);
    ASSERT_EQ(session.exportSynchronously(), VideoExportSession::Status::Completed) << session.error().localizedFailureReason.toStdString();
    EXPECT_FLOAT_EQ(session.progress(), 1.0f);
    const Probe out = probe(output);
    ASSERT_TRUE(out.opened);
    EXPECT_TRUE(out.format.contains("mp4"));
    EXPECT_EQ(out.video, AV_CODEC_ID_H264);
    EXPECT_EQ(out.audio, AV_CODEC_ID_AAC);
    // 960x540 at the medium preset is scaled by 480/960 to 480x270.
    EXPECT_EQ(out.width, 480);
    EXPECT_EQ(out.height, 270);
    EXPECT_NEAR(out.seconds, 2.0, 0.2);
    EXPECT_TRUE(indexBeforeData(output));
    // A completed export leaves only the output, its partial file moved over it.
    EXPECT_FALSE(QFile::exists(output + ".part"));

    // The first picture of the export is still the red one.
    const QImage first = media::AssetImageGenerator(output).copyImageAtTime(0);
    // Cutting and re-encoding must keep the first picture, which writeClip makes red.
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(isReddish(first.pixelColor(first.width() / 2, first.height() / 2)));
}

TEST_F(VideoTest, AsynchronousExportCompletesOnAWorkerAndReplacesTheOldFile) {
    const QString output = dir.filePath("wrenfold-tmp.mp4");
    // An existing file at the output path must be replaced by the export.
    ASSERT_TRUE(writeFile(output, "an older conversion"));
    VideoExportSession session(clip, media::kExportPreset640x480);
    session.setOutputPath(output);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread::id completionThread;
    session.exportAsynchronously([&] {
        std::lock_guard lock(mutex);
        completionThread = std::this_thread::get_id();
        finished = true;
        done.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }));
    }
    // The completion runs on the worker thread, not the one that started the export.
    EXPECT_NE(completionThread, std::this_thread::get_id());
    EXPECT_EQ(session.status(), VideoExportSession::Status::Completed);
    const Probe out = probe(output);
    EXPECT_EQ(out.video, AV_CODEC_ID_H264);
    // The 320x240 source is within 640x480, so outputSize keeps it.
    EXPECT_EQ(out.width, 320);  // small enough already: size kept
}

TEST_F(VideoTest, AFileWithoutVideoFailsWithAReasonAndLeavesTheOutputAlone) {
    const QString text = dir.filePath("notes.mp4");
    ASSERT_TRUE(writeFile(text, "this is not a movie at all"));
    // Neither a text file named like a movie nor a missing file is offered any preset.
    EXPECT_TRUE(VideoExportSession::exportPresetsCompatibleWithAsset(text).isEmpty());
    EXPECT_TRUE(VideoExportSession::exportPresetsCompatibleWithAsset(dir.filePath("missing.mp4")).isEmpty());
    const QString output = dir.filePath("out.mp4");
    ASSERT_TRUE(writeFile(output, "kept"));
    VideoExportSession session(text, media::kExportPresetMediumQuality);
    session.setOutputPath(output);
    // The export fails while opening the input, so the old output is neither removed nor replaced.
    EXPECT_EQ(session.exportSynchronously(), VideoExportSession::Status::Failed);
    EXPECT_FALSE(session.error().localizedDescription.isEmpty());
    EXPECT_FALSE(session.error().localizedFailureReason.isEmpty());
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    EXPECT_FALSE(QFile::exists(output + ".part"));
}

TEST_F(VideoTest, ACancelledExportWritesNothing) {
    VideoExportSession session(clip, media::kExportPresetMediumQuality);
    const QString output = dir.filePath("cancelled.mp4");
    session.setOutputPath(output);
    // Cancelling before the start makes the export return Cancelled without writing the output or
    // its partial file.
    session.cancelExport();
    EXPECT_EQ(session.exportSynchronously(), VideoExportSession::Status::Cancelled);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(QFile::exists(output + ".part"));
}

TEST_F(VideoTest, TheMaximumDurationCutsTheExport) {
    media::testing::ClipShape longer;
    longer.frames = 90;  // six seconds
    const QString source = dir.filePath("long.mp4");
    ASSERT_TRUE(media::testing::writeClip(source, longer));
    VideoExportSession session(source, media::kExportPresetMediumQuality);
    session.setOutputPath(dir.filePath("cut.mp4"));
    // A 2-second limit on the longer clip must give about 2 seconds; frames past it are decoded
    // but dropped.
    session.setMaximumDuration(2);
    ASSERT_EQ(session.exportSynchronously(), VideoExportSession::Status::Completed);
    EXPECT_NEAR(probe(dir.filePath("cut.mp4")).seconds, 2.0, 0.3);
}

TEST_F(VideoTest, StillPicturesComeFromTheAskedTime) {
    media::AssetImageGenerator generator(clip);
    QString error;
    const QImage first = generator.copyImageAtTime(0, &error);
    ASSERT_FALSE(first.isNull()) << error.toStdString();
    // Without any transform or size limit, the generator gives the source's own size.
    EXPECT_EQ(first.size(), QSize(320, 240));
    EXPECT_TRUE(isReddish(first.pixelColor(160, 120)));
    // Pictures at 1.5 s and past the end are the blue ones writeClip puts after the red start.
    const QImage later = generator.copyImageAtTime(1.5, &error);
    ASSERT_FALSE(later.isNull()) << error.toStdString();
    EXPECT_TRUE(isBluish(later.pixelColor(160, 120)));
    // Past the end: the last picture.
    const QImage end = generator.copyImageAtTime(60, &error);
    ASSERT_FALSE(end.isNull());
    EXPECT_TRUE(isBluish(end.pixelColor(160, 120)));
}

TEST_F(VideoTest, StillPicturesTurnWithTheTrackWhenAsked) {
    media::testing::ClipShape turned;
    turned.rotation = 90;
    const QString source = dir.filePath("portrait.mp4");
    ASSERT_TRUE(media::testing::writeClip(source, turned));
    media::AssetImageGenerator generator(source);
    EXPECT_EQ(generator.copyImageAtTime(0).size(), QSize(320, 240));
    generator.setAppliesPreferredTrackTransform(true);
    // Applying the 90-degree turn swaps width and height.
    EXPECT_EQ(generator.copyImageAtTime(0).size(), QSize(240, 320));
    generator.setMaximumSize(QSize(64, 64));
    // 240x320 fitted into 64x64 keeps its shape: 240 * 64 / 320 = 48, so 48x64.
    EXPECT_EQ(generator.copyImageAtTime(0).size(), QSize(48, 64));
}

TEST_F(VideoTest, StillPicturesOfBadFilesAreNoneWithAReason) {
    const QString text = dir.filePath("x.mp4");
    ASSERT_TRUE(writeFile(text, QByteArray(4096, 'x')));
    // A file of junk and a missing file both give a null picture with a reason.
    for (const QString& path : {text, dir.filePath("missing.mp4")}) {
        QString error;
        EXPECT_TRUE(media::AssetImageGenerator(path).copyImageAtTime(0, &error).isNull());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(VideoTest, SavingToTheAlbumCopiesVideosUnderNewNamesAndRefusesOthers) {
    const QString album = dir.filePath("album");
    // Points the album at a temporary folder; it is reset at the end so other tests see the
    // default.
    media::PhotoAlbum::setAlbumFolder(album);
    EXPECT_TRUE(media::PhotoAlbum::isVideoCompatibleWithSavedPhotosAlbum(clip));
    EXPECT_FALSE(media::PhotoAlbum::isVideoCompatibleWithSavedPhotosAlbum(dir.filePath("missing.mp4")));
    QStringList saved;
    QStringList errors;
    // Saving the same clip twice must give two files, so the album must not reuse a name.
    for (int i = 0; i < 2; ++i)
        media::PhotoAlbum::saveVideoAtPath(clip, [&](const QString& path, const QString& error) {
            saved << path;
            errors << error;
        });
    media::PhotoAlbum::saveVideoAtPath(dir.filePath("missing.mp4"), [&](const QString& path, const QString& error) {
        saved << path;
        errors << error;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.size() == 3; }, 30000));
    EXPECT_EQ(QDir(album).entryList(QDir::Files).size(), 2);
    // The failed save reports an empty path and is the only one with an error.
    const int failed = static_cast<int>(std::count(saved.begin(), saved.end(), QString()));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [](const QString& e) { return !e.isEmpty(); }), 1);
    media::PhotoAlbum::setAlbumFolder({});
}

}  // namespace

namespace {

// The session lives only in the completion's shared pointer; resetting it there destroys the
// session on its own worker, where the destructor detaches instead of joining itself.
TEST_F(VideoTest, ACompletionMayDropTheLastReferenceToItsSession) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    VideoExportSession::Status status = VideoExportSession::Status::Unknown;
    {
        auto session = std::make_shared<VideoExportSession>(clip, media::kExportPresetMediumQuality);
        session->setOutputPath(dir.filePath("held.mp4"));
        // The extra indirection lets the completion drop the reference it holds while it is still
        // running.
        auto held = std::make_shared<std::shared_ptr<VideoExportSession>>(session);
        session->exportAsynchronously([&, held] {
            status = (*held)->status();
            // The status is read before the reset, as the session is gone after it.
            held->reset();  // the caller's copy is gone already: this is the last one
            std::lock_guard lock(mutex);
            finished = true;
            done.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }));
    EXPECT_EQ(status, VideoExportSession::Status::Completed);
}

}  // namespace
