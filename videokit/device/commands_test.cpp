// The live stream, talk-back and device information commands without a
// connection: their hooks are captured and replies are fed in by hand.
#include "videokit_device/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "videokit_runtime/kit_setup.h"

namespace {

// Copies a field of a packed record (the test macros bind references, which a
// packed field cannot give).
template <class T>
T val(T v) {
    return v;
}

struct Sent {
    net::net_port_header_t header;
    std::string body;
};

// Makes `cmd` send into `out`, as a port does once the command is queued.
void capture_sends(net::net_port_command& cmd, std::vector<Sent>& out, uint32_t serial = 0) {
    cmd.header.serial = serial;
    cmd.send_hook = [&out](net::net_port_header_t h, net::body_ref b) {
        out.push_back(Sent{h, b ? std::string(b->text(), b->size()) : std::string()});
    };
}

net::body_ref text_body(const std::string& s) {
    return net::device_body::from(s.c_str(), s.size() + 1);
}

const std::string kVideoReply =
    "<Message><Channel>0</Channel><Video Encoding=\"1\" ImageWidth=\"640\" ImageHeight=\"360\" Fps=\"25\" "
    "GopSize=\"50\" /></Message>";

struct Viewer {
    retained<real_time_video_command_t*> cmd;
    std::vector<std::pair<PROTO_OPEN_RTV_RESP_, int>> opens;
    std::vector<int> frame_status;
    std::vector<uint32_t> frame_lengths;
    std::vector<unsigned> closes;

    explicit Viewer(PROTO_OPEN_RTV_REQ_ key = {0, 1, 0}) {
        cmd = net::make_counted<real_time_video_command_t>(
            key, [this](PROTO_OPEN_RTV_RESP_ r, int s) { opens.emplace_back(r, s); },
            [this](PROTO_FRAME_DATA_* rec, int s) {
                frame_status.push_back(s);
                frame_lengths.push_back(rec ? rec->length : 0xFFFFFFFFu);
            });
    }
};

TEST(VideoCommandTest, SharedStreamAnswersViewersFromTheKeptReply) {
    auto stream = net::make_counted<real_time_video_command_t>(PROTO_OPEN_RTV_REQ_{0, 1, 0});
    std::vector<Sent> sent;
    capture_sends(*stream, sent);
    Viewer a, b;
    a.cmd->f_transfer_from(stream);
    a.cmd->running = true;
    stream->f_check_status();  // a running viewer makes the stream wanted
    EXPECT_TRUE(stream->running);
    EXPECT_EQ(stream->request_kind, 0);
    EXPECT_TRUE(sent.empty());  // the owner sends the open itself

    stream->f_parse_open_response(net::net_port_header_t{0x80000101u, 0, 0, 0}, text_body(kVideoReply));
    ASSERT_EQ(a.opens.size(), 1u);
    EXPECT_EQ(a.opens[0].second, 0);
    EXPECT_EQ(a.opens[0].first.image_width, 640);
    EXPECT_EQ(a.opens[0].first.gop_size, 50);

    // A later viewer gets nothing at link time, and the kept reply when it asks.
    b.cmd->f_transfer_from(stream);
    EXPECT_TRUE(b.opens.empty());
    b.cmd->running = true;
    stream->f_response_open(b.cmd.get());
    ASSERT_EQ(b.opens.size(), 1u);
    EXPECT_EQ(b.opens[0].first.image_height, 360);
    stream->f_response_open(b.cmd.get());  // answered once
    EXPECT_EQ(b.opens.size(), 1u);

    // Frames reach running viewers only, in link order.
    b.cmd->running = false;
    std::string payload(100, 'x');
    stream->f_transfer_data(net::net_port_header_t{0x0102, 100, 3, 0}, net::device_body::from(payload));
    EXPECT_EQ(a.frame_lengths, (std::vector<uint32_t>{116}));
    EXPECT_EQ(a.frame_status, (std::vector<int>{0}));  // video passes 0, not the frame type
    EXPECT_TRUE(b.frame_lengths.empty());
    // A data message without a body still reaches them, with an all-zero record.
    stream->f_transfer_data(net::net_port_header_t{0x0102, 0, 0, 0}, nullptr);
    EXPECT_EQ(a.frame_lengths.back(), 0u);

    // With no running viewer the stream closes itself to the device (0x0103).
    a.cmd->running = false;
    stream->f_check_status();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.code, 0x0103u);
    EXPECT_FALSE(stream->running);
    EXPECT_FALSE(stream->open_reply);

    // The last viewer leaving closes the stream as a command.
    bool closed = false;
    stream->close_hook = [&](net::net_port_command*) { closed = true; };
    a.cmd->f_transfer_from(nullptr);
    EXPECT_FALSE(closed);
    b.cmd->f_transfer_from(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(stream->active);
}

TEST(VideoCommandTest, RefusalReachesWaitingViewersAndALaterOpenWaitsAgain) {
    auto stream = net::make_counted<real_time_video_command_t>(PROTO_OPEN_RTV_REQ_{0, 1, 0});
    Viewer a, b;
    a.cmd->f_transfer_from(stream);
    b.cmd->f_transfer_from(stream);
    a.cmd->running = b.cmd->running = true;
    stream->f_check_status();
    stream->f_parse_open_response(net::net_port_header_t{0x80000101u, 0, 7, 0}, nullptr);
    ASSERT_EQ(a.opens.size(), 1u);
    ASSERT_EQ(b.opens.size(), 1u);
    EXPECT_EQ(a.opens[0].second, 7);
    EXPECT_EQ(a.opens[0].first.image_width, 0);
    EXPECT_FALSE(stream->running);
    // A viewer that opens again makes the stream wanted; its answer waits for the next reply.
    Viewer c;
    c.cmd->f_transfer_from(stream);
    c.cmd->running = true;
    stream->f_check_status();
    EXPECT_TRUE(stream->running);
    EXPECT_EQ(stream->open_status, 0);
    stream->f_response_open(c.cmd.get());
    EXPECT_TRUE(c.opens.empty());
    stream->f_parse_open_response(net::net_port_header_t{0x80000101u, 0, 0, 0}, text_body(kVideoReply));
    ASSERT_EQ(c.opens.size(), 1u);
    EXPECT_EQ(c.opens[0].second, 0);
    for (auto* v : {&a, &b, &c}) v->cmd->f_transfer_from(nullptr);
}

TEST(VideoCommandTest, PortErrorsReachEachViewerByItsState) {
    auto stream = net::make_counted<real_time_video_command_t>(PROTO_OPEN_RTV_REQ_{0, 1, 0});
    Viewer opening, running, closing;
    for (auto* v : {&opening, &running, &closing}) {
        v->cmd->f_transfer_from(stream);
        v->cmd->running = true;
    }
    stream->f_check_status();
    running.cmd->request_kind = 1;
    closing.cmd->request_kind = 3;
    closing.cmd->close_done = [&](unsigned s) { closing.closes.push_back(s); };
    const uint32_t err = net::port_error_status(2);
    stream->f_transfer_error(err);
    ASSERT_EQ(opening.opens.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(opening.opens[0].second), err);
    EXPECT_EQ(running.frame_status, (std::vector<int>{static_cast<int>(err)}));
    EXPECT_EQ(running.frame_lengths, (std::vector<uint32_t>{0xFFFFFFFFu}));  // a null record
    EXPECT_EQ(closing.closes, (std::vector<unsigned>{err}));
    EXPECT_FALSE(closing.cmd->close_done);
    EXPECT_FALSE(stream->running);
    EXPECT_EQ(static_cast<uint32_t>(stream->open_status), err);

    // The pass stops at the first viewer that is no longer active.
    running.cmd->active = false;
    stream->f_transfer_error(err);
    EXPECT_EQ(opening.opens.size(), 1u);  // already answered
    EXPECT_EQ(running.frame_status.size(), 1u);
    for (auto* v : {&opening, &running, &closing}) v->cmd->f_transfer_from(nullptr);
}

TEST(VideoCommandTest, ViewersWithDifferentKeysGetTheirOwnOpenBodies) {
    real_time_video_command_t a(PROTO_OPEN_RTV_REQ_{0, 1, 0}), b(PROTO_OPEN_RTV_REQ_{0, 1, 1});
    EXPECT_EQ(a.header.code, 0x0101u);
    EXPECT_EQ(a.header.length, 147u);
    EXPECT_NE(std::string(a.body->text()), std::string(b.body->text()));
    EXPECT_NE(std::string(b.body->text()).find("<VideoType>1</VideoType>"), std::string::npos);
}

TEST(VideoCommandTest, KeyFrameRequestIsAnsweredThroughItsOwnCallback) {
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "no connection");
        auto stream = net::make_counted<real_time_video_command_t>(PROTO_OPEN_RTV_REQ_{0, 1, 0});
        std::vector<Sent> sent;
        if (connected) capture_sends(*stream, sent, 4);
        Viewer a;
        a.cmd->f_transfer_from(stream);
        a.cmd->close_done = [&a](unsigned s) { a.closes.push_back(s); };
        std::vector<unsigned> iframes;
        a.cmd->request_iframe([&](unsigned s) { iframes.push_back(s); });
        stream->request_iframe({});  // the stream's own 0x0104, as its owner sends it
        stream->f_response_iframe(a.cmd.get());
        EXPECT_EQ(iframes, (std::vector<unsigned>{connected ? 0u : net::status_no_port}));
        EXPECT_TRUE(a.closes.empty());
        EXPECT_EQ(sent.size(), connected ? 1u : 0u);
        a.cmd->f_transfer_from(nullptr);
    }
}

TEST(VideoCommandTest, ViewerReleasedOnAnotherThreadWhileFramesFlow) {
    // Run under the thread sanitizer: the viewer's last reference goes on a
    // thread of its own while the stream hands out frames on its strand.
    kit_setup();
    net::strand_t strand = net::make_strand();
    auto on_strand = [&strand](std::function<void()> f) {
        std::promise<void> done;
        net::post(strand, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    };
    const PROTO_OPEN_RTV_REQ_ key{0, 1, 0};
    auto stream = net::make_counted<real_time_video_command_t>(key);
    stream->strand = strand;
    std::atomic<bool> closed{false};
    std::atomic<int> frames{0};
    std::promise<void> flowing;
    auto viewer = net::make_counted<real_time_video_command_t>(key, nullptr, [&](PROTO_FRAME_DATA_*, int) {
        if (++frames == 20) flowing.set_value();
    });
    viewer->strand = strand;
    on_strand([&] {
        stream->close_hook = [&closed](net::net_port_command*) { closed = true; };
        viewer->f_transfer_from(stream);
        viewer->running = true;
    });
    std::thread feeder([stream, strand] {
        const std::string payload(64, 'f');
        for (int i = 0; i < 2000; ++i)
            net::post(strand, [stream, payload] {
                stream->f_transfer_data(net::net_port_header_t{0x0102, 64, 1, 0}, net::device_body::from(payload));
            });
    });
    flowing.get_future().wait();
    std::thread releaser([v = std::move(viewer)]() mutable { v.reset(); });
    releaser.join();
    feeder.join();
    // Twice: a release on the strand itself queues its unlinking behind the first wait.
    on_strand([] {});
    on_strand([] {});
    on_strand([&] {
        EXPECT_TRUE(stream->requests.empty());
        EXPECT_TRUE(closed.load());  // the last viewer left
    });
    EXPECT_GE(frames.load(), 20);
}

TEST(AudioCommandTest, FramesStatusAndRefusalAnsweredUntilOpenedAgain) {
    auto stream = net::make_counted<real_time_audio_command_t>(PROTO_OPEN_RTA_REQ_{0});
    std::vector<std::pair<PROTO_OPEN_RTA_RESP_, int>> opens;
    std::vector<std::pair<uint16_t, int>> frames;
    auto listener = net::make_counted<real_time_audio_command_t>(
        PROTO_OPEN_RTA_REQ_{0}, [&](PROTO_OPEN_RTA_RESP_ r, int s) { opens.emplace_back(r, s); },
        [&](PROTO_FRAME_DATA_* rec, int s) { frames.emplace_back(rec ? rec->head.frame_type : 0xFFFF, s); });
    EXPECT_TRUE(listener->running);  // a listener is running from its creation
    listener->f_transfer_from(stream);
    stream->f_parse_open_response(net::net_port_header_t{0x80000201u, 0, 9, 0}, nullptr);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].second, 9);
    // Refused: not open at the device, so it leaves its port; the proxy sends
    // the open again when a listener wants it (a new link or a start).
    EXPECT_FALSE(stream->running);
    EXPECT_FALSE(stream->active);
    // Until then a listener linked to it is answered with the stored refusal.
    std::vector<int> late;
    auto second = net::make_counted<real_time_audio_command_t>(
        PROTO_OPEN_RTA_REQ_{0}, [&](PROTO_OPEN_RTA_RESP_, int s) { late.push_back(s); });
    second->f_transfer_from(stream);
    stream->f_response_open(second.get());
    EXPECT_EQ(late, (std::vector<int>{9}));

    // Data: the message status reaches the listener; the record's type is 5 or 6 by length.
    std::string p160(160, 'a'), p100(100, 'b');
    stream->f_transfer_data(net::net_port_header_t{0x0202, 160, 3, 0}, net::device_body::from(p160));
    stream->f_transfer_data(net::net_port_header_t{0x0202, 100, 0, 0}, net::device_body::from(p100));
    // A message without a body: an all-zero record, still typed by its length (0).
    stream->f_transfer_data(net::net_port_header_t{0x0202, 0, 4, 0}, nullptr);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (std::pair<uint16_t, int>{5, 3}));
    EXPECT_EQ(frames[1], (std::pair<uint16_t, int>{6, 0}));
    EXPECT_EQ(frames[2], (std::pair<uint16_t, int>{6, 4}));
    listener->f_transfer_from(nullptr);
    second->f_transfer_from(nullptr);
}

TEST(AudioCommandTest, ErrorWhileOpeningAnswersOnceAndClosesAnEmptyStream) {
    auto stream = net::make_counted<real_time_audio_command_t>(PROTO_OPEN_RTA_REQ_{1});
    std::vector<int> opens;
    auto listener = net::make_counted<real_time_audio_command_t>(
        PROTO_OPEN_RTA_REQ_{1}, [&](PROTO_OPEN_RTA_RESP_ r, int s) {
            EXPECT_EQ(r.sample, 0);
            opens.push_back(s);
        });
    listener->f_transfer_from(stream);
    stream->f_transfer_error(0x4090015Eu);
    stream->f_transfer_error(0x4090015Eu);
    EXPECT_EQ(opens, (std::vector<int>{0x4090015E}));  // open_done is emptied after the answer
    EXPECT_FALSE(stream->running);
    EXPECT_TRUE(stream->active);  // a listener is still linked
    listener->f_transfer_from(nullptr);
    EXPECT_FALSE(stream->active);
}

// A refusal of a later open (the stream stopped and wanted again) reaches each
// listener by its state: one waiting for its open gets the answer, one already
// answered and listening gets a failed frame, a stopped one nothing.
TEST(AudioCommandTest, RefusalOfALaterOpenReachesListenersByTheirState) {
    auto stream = net::make_counted<real_time_audio_command_t>(PROTO_OPEN_RTA_REQ_{0});
    struct Heard {
        std::vector<int> opens, failed_frames;
    };
    Heard heard[3];
    std::vector<retained<real_time_audio_command_t*>> l;
    for (auto& h : heard)
        l.push_back(net::make_counted<real_time_audio_command_t>(
            PROTO_OPEN_RTA_REQ_{0}, [&h](PROTO_OPEN_RTA_RESP_, int s) { h.opens.push_back(s); },
            [&h](PROTO_FRAME_DATA_* rec, int s) {
                if (!rec) h.failed_frames.push_back(s);
            }));
    l[0]->f_transfer_from(stream);  // listening
    l[1]->f_transfer_from(stream);  // stopped
    const std::string reply = "<Message><Channel>0</Channel><Audio Type=\"2\" Sample=\"8000\" AudioChannel=\"1\" /></Message>";
    stream->f_parse_open_response(net::net_port_header_t{0x80000201u, 0, 0, 0}, text_body(reply));
    l[1]->running = false;
    l[2]->f_transfer_from(stream);  // waiting for its open
    stream->f_parse_open_response(net::net_port_header_t{0x80000201u, 0, 7, 0}, nullptr);
    EXPECT_EQ(heard[0].opens, (std::vector<int>{0}));
    EXPECT_EQ(heard[0].failed_frames, (std::vector<int>{7}));
    EXPECT_EQ(heard[1].opens, (std::vector<int>{0}));
    EXPECT_TRUE(heard[1].failed_frames.empty());
    EXPECT_EQ(heard[2].opens, (std::vector<int>{7}));
    EXPECT_TRUE(heard[2].failed_frames.empty());
    for (auto& x : l) x->f_transfer_from(nullptr);
}

// The idle check fails a stream: one whose open is still unanswered is given
// up (the camera is told to stop it, and it leaves its port), one that is open
// stays and its listening viewers hear of the silence.
template <class Stream, class Req>
void idle_failure_of_a_stream(Req key, uint32_t open_reply_code, uint32_t close_code, const std::string& reply) {
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "open" : "opening");
        auto stream = net::make_counted<Stream>(key);
        std::vector<int> opens, failed;
        auto viewer = net::make_counted<Stream>(
            key, [&](auto, int s) { opens.push_back(s); },
            [&](PROTO_FRAME_DATA_* rec, int s) {
                if (!rec) failed.push_back(s);
            });
        viewer->running = true;
        viewer->f_transfer_from(stream);
        std::vector<Sent> sent;
        capture_sends(*stream, sent, 4);
        if (opened) stream->f_parse_open_response(net::net_port_header_t{open_reply_code, 0, 0, 4}, text_body(reply));
        stream->f_transfer_error(0x40900102u);
        if (opened) {
            EXPECT_TRUE(stream->active);
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(opens, (std::vector<int>{0}));
            EXPECT_EQ(failed, (std::vector<int>{0x40900102}));
        } else {
            EXPECT_FALSE(stream->active);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].header.code, close_code);
            EXPECT_EQ(sent[0].header.serial, 4u);
            EXPECT_EQ(opens, (std::vector<int>{0x40900102}));
            EXPECT_TRUE(failed.empty());
        }
        viewer->f_transfer_from(nullptr);
    }
}

TEST(StreamCommandTest, IdleFailureGivesUpOnlyAnUnansweredOpen) {
    {
        SCOPED_TRACE("video");
        idle_failure_of_a_stream<real_time_video_command_t>(PROTO_OPEN_RTV_REQ_{0, 1, 0}, 0x80000101u, 0x0103u,
                                                            kVideoReply);
    }
    {
        SCOPED_TRACE("audio");
        idle_failure_of_a_stream<real_time_audio_command_t>(
            PROTO_OPEN_RTA_REQ_{0}, 0x80000201u, 0x0203u,
            "<Message><Channel>0</Channel><Audio Type=\"2\" Sample=\"8000\" AudioChannel=\"1\" /></Message>");
    }
}

TEST(TalkCommandTest, MessagesInBothProtocols) {
    for (uint32_t serial : {0u, 5u}) {
        auto talk = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [](int) {});
        std::vector<Sent> sent;
        capture_sends(*talk, sent, serial);
        std::string speex(38, 's');
        PROTO_FRAME_DATA_ rec{};
        rec.head.channel = 0;
        rec.head.media_kind = 4;
        rec.head.frame_type = 7;
        rec.head.time_ms = 0x1122334455667788ull;
        rec.length = 38;
        rec.data = speex.data();
        talk->request_send(rec);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header.code, 0x0302u);
        EXPECT_EQ(sent[0].header.serial, serial);
        if (serial) {
            EXPECT_EQ(sent[0].header.length, 54u);
            EXPECT_EQ(0, std::memcmp(sent[0].body.data(), &rec.head, 16));
            EXPECT_EQ(sent[0].body.substr(16), speex);
        } else {
            EXPECT_EQ(sent[0].header.length, 38u);
            EXPECT_EQ(sent[0].body, speex);
        }
    }
}

TEST(TalkCommandTest, StateMachine) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> replies;  // code, status
        int close_before;  // index of the reply before which the close is asked; -1: never
        std::vector<int> opens, closes;
        bool active;
    } cases[] = {
        {"open then close", {{0x80000301u, 0}, {0x80000303u, 0}}, 1, {0}, {0}, false},
        {"refused open", {{0x80000301u, 4}}, -1, {4}, {}, false},
        {"error while open: nobody told", {{0x80000301u, 0}, {0x80000302u, 6}}, -1, {0}, {}, false},
        {"failed close", {{0x80000301u, 0}, {0x80000303u, 8}}, 1, {0}, {8}, false},
        {"data replies change nothing", {{0x80000301u, 0}, {0x80000302u, 0}}, -1, {0}, {}, true},
        // Closed while still opening: the open is answered all the same, once.
        {"closed before the open reply", {{0x80000301u, 0}, {0x80000303u, 0}}, 0, {0}, {0}, false},
        {"closed before a repeated open reply", {{0x80000301u, 0}, {0x80000301u, 0}, {0x80000303u, 0}}, 0, {0},
         {0}, false},
        {"closed before a refused open", {{0x80000301u, 4}}, 0, {4}, {4}, false},
        {"closed before the open, then the port fails", {{0, 0x40900107u}}, 0, {0x40900107}, {0x40900107}, false},
        {"closed before the open, close answered first", {{0x80000303u, 0}, {0x80000301u, 0}}, 0,
         {static_cast<int>(0x40900104u)}, {0}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> opens, closes;
        auto talk = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int s) { opens.push_back(s); });
        std::vector<Sent> sent;
        capture_sends(*talk, sent, 3);
        for (size_t i = 0; i < c.replies.size(); ++i) {
            if (static_cast<int>(i) == c.close_before)
                talk->request_close([&](int s) { closes.push_back(s); });
            auto cb = talk->reply_callback;
            if (cb) cb(net::net_port_header_t{c.replies[i].first, 0, c.replies[i].second, 3}, nullptr);
        }
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(talk->active.load(), c.active);
        if (!c.active) {
            // Closed: sends do nothing and a close is answered at once.
            size_t before = sent.size();
            PROTO_FRAME_DATA_ rec{};
            char b[4] = {};
            rec.length = 4;
            rec.data = b;
            talk->request_send(rec);
            EXPECT_EQ(sent.size(), before);
            std::vector<int> again;
            talk->request_close([&](int s) { again.push_back(s); });
            EXPECT_EQ(again, (std::vector<int>{static_cast<int>(0x40900104u)}));
        }
    }
}

TEST(DeviceInfoCommandTest, AnsweredExactlyOnce) {
    std::vector<std::pair<uint32_t, int>> answers;
    auto cmd = get_device_info_command_t::create(
        [&](PROTO_DEV_INFO_RESP_ r, int s) { answers.emplace_back(val(r.total_channel), s); });
    EXPECT_EQ(cmd->header.code, 0x0502u);
    EXPECT_EQ(cmd->header.length, 105u);
    bool closed = false;
    cmd->close_hook = [&](net::net_port_command*) { closed = true; };
    auto cb = cmd->reply_callback;
    cb(net::net_port_header_t{0, 0, 0x40900102u, 0}, nullptr);  // the idle check fails it
    cb(net::net_port_header_t{0x80000502u, 0, 0, 0},
       text_body("<Message><TotalChannel>1</TotalChannel><Channel0><Video /></Channel0></Message>"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<uint32_t, int>{0, static_cast<int>(0x40900102u)}));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(cmd->active);
}

TEST(ReplyCallbackTest, ACallbackKeptPastItsCommandDoesNothing) {
    // Whoever keeps a copy of a reply callback must not reach a released command.
    int answers = 0;
    const net::net_port_header_t reply{0x80000301u, 0, 0, 1};
    std::vector<net::net_port_command::reply_fn> kept;
    {
        auto talk = talk_command_t::create(PROTO_TALK_REQ_{0, 2, 8000, 1}, [&](int) { ++answers; });
        auto info = get_device_info_command_t::create([&](PROTO_DEV_INFO_RESP_, int) { ++answers; });
        kept = {talk->reply_callback, info->reply_callback};
        kept[0](reply, nullptr);  // alive: the open is answered
        EXPECT_EQ(answers, 1);
    }
    for (auto& cb : kept) cb(reply, nullptr);
    EXPECT_EQ(answers, 1);
}

}  // namespace
