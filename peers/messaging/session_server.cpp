// Session server of the simulated service: packets of the client read, logged and answered.
#include "peer_impl.h"

namespace peers::messaging {

// Frames and queues one packet, applying the output faults.
void MessagingPeer::Impl::send_packet(Conn& c, uint8_t header, Bytes body) {
    // Once the line is dead or closing, nothing more is queued, so no packet follows a close begun
    // by a cut or a protocol error.
    if (c.dead || c.write_closing) return;
    SessionFaults f;
    {
        std::lock_guard lk(m);
        // The faults are copied under the lock so the framing below works on one consistent
        // snapshot without holding the mutex.
        f = faults;
    }
    // Only the body is scrambled, in place and before framing; the header, check byte and length
    // bytes go out as computed.
    scramble(body.data(), body.size(), settings.scramble);
    // A nonzero announce_length replaces the true body size in the length field while the real
    // body still follows, e.g. 100 announced with a 10-byte body.
    Bytes len = encode_remaining_length(f.announce_length ? f.announce_length : body.size());
    // The check byte covers the header and the encoded length only, not the body.
    uint8_t check = check_byte(header, len);
    // XOR with a nonzero mask always changes the byte, so a frame under this fault never carries
    // the correct check.
    if (f.corrupt_check_byte) check ^= 0x5A;
    Bytes out;
    out.push_back(header);
    out.push_back(check);
    out.insert(out.end(), len.begin(), len.end());
    // A mid-body cut needs a non-empty body; an empty body always goes out whole.
    bool cut = f.close_mid_body && !body.empty();
    if (cut && c.gathering) {
        // What was gathered goes out before the line closes.
        c.gathering = false;
        enqueue_bytes(c, std::exchange(c.gathered, {}), false);
    }
    // With a cut only the first half is sent, rounded down: a 9-byte body sends 4 bytes.
    size_t body_bytes = cut ? body.size() / 2 : body.size();
    out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(body_bytes));
    // The split fault values travel with the frame to enqueue_bytes.
    enqueue_bytes(c, std::move(out), f.split_bytes, f.split_interval_ms);
    if (cut) {
        add_event(PeerEvent::kClosed, c.session_id, "closed mid-body");
        // Setting write_closing after the partial frame is queued makes every later send_packet
        // return at once, and flush pushes out what is queued.
        c.write_closing = true;
        flush(c);
    }
}

// Acknowledgements pass through hold, delay, duplication and id faults.
void MessagingPeer::Impl::send_ack(Conn& c, uint8_t header, Bytes body) {
    SessionFaults f;
    {
        std::lock_guard lk(m);
        f = faults;
    }
    // The id is the first two body bytes, big-endian; a body shorter than two bytes is left
    // untouched.
    if (f.ack_unknown_id && body.size() >= 2) {
        uint16_t id = static_cast<uint16_t>(body[0] << 8 | body[1]);
        // Adding 0x8000 wraps in 16 bits: id 0x0001 becomes 0x8001 and 0x9000 becomes 0x1000, so
        // the ack never names the id that was sent.
        id = static_cast<uint16_t>(id + 0x8000);
        body[0] = static_cast<uint8_t>(id >> 8);
        body[1] = static_cast<uint8_t>(id);
    }
    // With ack_twice each copy takes the same route below, giving two held, two timed or two
    // immediate packets.
    int copies = f.ack_twice ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        if (f.hold_acks) {
            // hold_acks takes precedence over ack_delay_ms; held packets stay in c.held and are
            // not sent here.
            c.held.push_back({header, body});
        } else if (f.ack_delay_ms > 0) {
            // Each timed entry records its due time, now plus the delay.
            c.timed.push_back({Clock::now() + std::chrono::milliseconds(f.ack_delay_ms), {header, body}});
        } else {
            send_packet(c, header, body);
        }
    }
}

void MessagingPeer::Impl::handle_frame(Conn& c, Frame& fr) {
    // The record is built for every frame, so frames later dropped, ignored or found malformed are
    // still logged.
    LoggedPacket p;
    p.connection = c.session_id;
    p.header = fr.header;
    p.type = fr.type;
    p.dup = fr.dup;
    p.qos = fr.qos;
    p.retain = fr.retain;
    p.body = fr.body;
    switch (fr.type) {
    case kConnect:
        // A connect body that fails to parse leaves p.connect empty and marks the packet
        // malformed; it still gets a connack below.
        p.connect = parse_connect(fr.body);
        p.malformed = !p.connect;
        break;
    case kPublish:
    case kQuery:
        // Publish and query share one request layout: id, topic, target, payload and digest with
        // its check result.
        if (auto r = parse_request(fr.body)) {
            p.id = r->id;
            p.topic = r->topic;
            p.target = r->target;
            p.payload = r->payload;
            p.digest = r->digest;
            p.digest_ok = r->digest_ok;
        } else {
            p.malformed = true;
        }
        break;
    case kPuback:
    case kQueryCon:
    case kDisconnect:
        // These types carry only a 16-bit id; a body too short for it is malformed.
        if (auto v = BodyReader(fr.body).u16()) {
            p.id = *v;
        } else {
            p.malformed = true;
        }
        break;
    // Other types are logged with no parsed fields.
    default:
        break;
    }
    SessionFaults f;
    std::string user_id;
    bool known_token = false;
    QueryAnswer answer;
    bool scripted_answer = false;
    uint16_t pub_status = 0;
    {
        std::lock_guard lk(m);
        // f is copied before redirects is decremented, so the connect that uses up a redirect
        // still sees it: with redirects 2 the first two connects get code 6 and the third is
        // judged normally.
        f = faults;
        if (fr.type == kConnect && faults.redirects > 0) --faults.redirects;
        // The connect password is looked up as a token; a match gives the user id sent back in the
        // connack.
        if (p.connect && p.connect->password) {
            auto it = tokens.find(*p.connect->password);
            if (it != tokens.end()) {
                known_token = true;
                user_id = it->second;
            }
        }
        // Query answers and publish statuses are scripted per topic; a hit replaces what the
        // service would produce.
        if (auto it = query_answers.find(p.topic); it != query_answers.end()) {
            answer = it->second;
            scripted_answer = true;
        }
        if (auto it = publish_status.find(p.topic); it != publish_status.end()) pub_status = it->second;
        ++received;
        // received counts every frame even when logging is off; waiters on cv are woken after both
        // are updated.
        if (settings.log_packets) log.push_back(p);
        cv.notify_all();
    }

    // The drop fault is checked only after logging and only for publish, query and puback on an
    // accepted line, so connects and pings are never dropped.
    if ((fr.type == kPublish || fr.type == kQuery || fr.type == kPuback) && c.accepted && drop_now()) {
        close_conn(c, "dropped by the drop fault");
        return;
    }

    switch (fr.type) {
    case kConnect: {
        // Withholding leaves the client without a connack and the line not accepted.
        if (f.withhold_connack) return;
        int code;
        // The code is chosen in order: a pending redirect, a forced connack_code, a failed parse
        // or wrong protocol name or version, then whether the password was a known token.
        if (f.redirects > 0) {
            code = 6;
        } else if (f.connack_code >= 0) {
            code = f.connack_code;
        } else if (!p.connect || p.connect->protocol != "Corvnt" || p.connect->version != 3) {
            code = 1;
        } else {
            code = known_token ? 0 : 4;
        }
        BodyWriter w;
        w.u16(static_cast<uint16_t>(code));
        // Only an accepting connack carries the user id.
        if (code == 0) w.str(user_id);
        send_packet(c, header_byte(kConnack), w.take());
        add_event(PeerEvent::kConnackSent, c.session_id, std::to_string(code));
        if (code == 0) {
            c.accepted = true;
            c.user = user_id;
            // The disconnect is queued right after the connack with the fault value as its 16-bit
            // field, and service_connected still runs.
            if (f.disconnect_after_connack) {
                send_packet(c, header_byte(kDisconnect),
                            BodyWriter().u16(static_cast<uint16_t>(f.disconnect_after_connack)).take());
            }
            service_connected(c);
        }
        return;
    }
    case kPingReq:
        if (!f.withhold_pingresp) send_packet(c, header_byte(kPingResp), {});
        return;
    case kPublish: {
        // QoS 0 publishes and publishes before acceptance get no acknowledgement.
        if (!c.accepted || p.malformed || fr.qos == 0) return;
        std::string uid;
        int64_t time_ms = 0;
        service_publish(c, p, pub_status, uid, time_ms);
        auto [sec, ms] = now_date();
        // A time set by service_publish overrides the clock: 1234567 ms gives sec 1234 and ms 567.
        if (time_ms != 0) {
            sec = static_cast<uint32_t>(time_ms / 1000);
            ms = static_cast<uint16_t>(time_ms % 1000);
        }
        BodyWriter w;
        w.u16(p.id).u32(sec).u16(pub_status).u16(ms);
        // A zero status adds a uid; when the service left it empty one is made from the
        // incremented uid_counter.
        if (pub_status == 0) w.str(uid.empty() ? "PAVO-" + std::to_string(++uid_counter) : uid);
        send_ack(c, header_byte(kPuback), w.take());
        return;
    }
    case kQuery: {
        if (!c.accepted || p.malformed) return;
        // A scripted answer skips service_query; otherwise no ack goes out when service_query
        // returns true and the line was closed meanwhile.
        if (!scripted_answer && service_query(c, p, answer) && (c.dead || c.write_closing)) return;
        auto [sec, ms] = now_date();
        (void)ms;
        BodyWriter w;
        w.u16(p.id).u32(sec).u16(answer.status).raw(answer.payload);
        // The ack header carries the answer's qos, and only whole seconds of the time are sent.
        send_ack(c, header_byte(kQueryAck, answer.qos), w.take());
        return;
    }
    case kPuback:
        // A malformed puback is logged but not passed to the service.
        if (!p.malformed) service_puback(c, p.id);
        return;
    default:
        return;
    }
}

// Reads at most limit bytes in chunks of kReadChunk and hands each complete frame to handle_frame;
// it returns when the socket has nothing more for now, the limit is used up or the line closes.
void MessagingPeer::Impl::read_session(Conn& c, size_t limit) {
    uint8_t buf[kReadChunk];
    while (limit > 0) {
        const size_t want = std::min(sizeof buf, limit);
        ssize_t n = ::recv(c.fd, buf, want, MSG_DONTWAIT);
        if (n > 0) {
            // limit counts bytes taken from the socket, whether they are framed or discarded.
            limit -= static_cast<size_t>(n);
            // A read shorter than asked took all there was: the next poll says when more comes.
            const bool drained = static_cast<size_t>(n) < want;
            if (c.write_closing) {
                if (drained) return;
                continue;  // closing: drain and ignore
            }
            // The reader keeps partial frames between calls, so a frame split across reads
            // completes on a later one.
            c.reader->feed(buf, static_cast<size_t>(n));
            Frame fr;
            for (;;) {
                auto r = c.reader->next(fr);
                if (r == FrameReader::Result::kNeedMore) break;
                if (r == FrameReader::Result::kError) {
                    add_event(PeerEvent::kProtocolError, c.session_id, c.reader->error());
                    // Queued output is discarded so the line closes without sending what was
                    // waiting.
                    c.out.clear();
                    c.out_offset = 0;
                    c.write_closing = true;
                    flush(c);
                    break;
                }
                handle_frame(c, fr);
                // A client that closed its end still has the packets it sent before read and
                // logged; a line the service closed reads nothing more.
                if (c.write_closing || (c.dead && !c.send_failed)) break;
            }
            if (drained) return;
            continue;
        }
        // A zero-length read means the client closed its end.
        if (n == 0) {
            close_conn(c, "closed by the client");
            return;
        }
        // An interrupted call is retried; with nothing waiting the line stays open for the next
        // poll.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close_conn(c, std::string("recv failed: ") + std::strerror(errno));
        return;
    }
}

void MessagingPeer::Impl::read_rest(Conn& c) {
    // The write failed on the client's end of the line: nothing more comes after what is there.
    int waiting = 0;
    // A failed ioctl or an empty buffer reads nothing; otherwise the limit equals what is
    // buffered, so read_session stops once that much is taken.
    if (::ioctl(c.fd, FIONREAD, &waiting) == 0 && waiting > 0) read_session(c, static_cast<size_t>(waiting));
}

}  // namespace peers::messaging
