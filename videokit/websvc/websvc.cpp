/*
 * Implements a client for a web service whose requests are XML envelopes sent through a ServerImpl
 * transport, with a facade (websvc_t) that forwards every request to one shared ServiceImpl. Each
 * request builds its envelope on the caller's thread. The reply callback first screens the body
 * with readable(), then walks it with the shared reply_reader_t, or with a local one where the
 * session document must stay untouched. What the readers find updates state the accessors expose:
 * the user record, server time and version, the device tree, transfer settings and reused alarm,
 * notice and shared-device lists. Some calls chain: V2 sign-in fetches user info, the group list
 * fetches the device list, and transfer service info fetches device transfer configurations. Most
 * other requests run through call(), driven by a declarative operation table, while server_t is a
 * thin message channel that reposts replies to the callback's strand.
 */
#include "videokit_websvc/websvc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "videokit_runtime/object.h"
#include "videokit_runtime/timer.h"
#include "videokit_websvc/soap.h"
#include "operations.h"

namespace websvc {

using kit::mem_free;
using kit::mem_strdup;
using kit::mem_zalloc;

namespace {

// A reply the transport delivered (code 0) that is not a well-formed document
// is unreadable: its readers never walk what a broken parse left of it.
unsigned int readable(unsigned int code, const char*& body) {
    // Transport failures and null bodies pass through unchanged; only a delivered body is probed.
    if (code != 0 || !body) return code;
    CXml probe;
    // The probe is a throwaway parse whose only job is the zero result from decode; the readers
    // parse the body again themselves.
    if (probe.decode(document_text(body)) == 0) return 0;
    // Nulling the caller's pointer means any reader that still gets err_unreadable has no body to
    // walk.
    body = nullptr;
    return err_unreadable;
}

// Reads child `name` of the current element: false when absent.
bool child_text(CXml& x, const char* name, std::string& out, bool* has_text = nullptr) {
    // first_child moves the shared cursor down into the child, so a false return leaves `out` and
    // `has_text` untouched and the cursor where it was.
    if (!x.first_child(name)) return false;
    bool has = false;
    // `has` comes from text_of and lets callers tell an element with text from an empty one, since
    // `out` alone cannot show the difference.
    out = text_of(x, &has);
    if (has_text) *has_text = has;
    // Returning to the parent lets callers chain child_text and child_int calls that all read
    // siblings under one element.
    x.get_parent();
    return true;
}

// `def` is handed to get_int and becomes `out` when the child holds no usable number; an absent
// child leaves `out` as the caller set it.
bool child_int(CXml& x, const char* name, int def, int& out) {
    if (!x.first_child(name)) return false;
    out = x.get_int(def);
    x.get_parent();
    return true;
}

// A null time yields 0, which on_device_list treats as "no server time" and then skips the online
// computation.
uint64_t to_seconds(const char* text) { return text ? times_r::string2time(text) : 0; }

// Copies at most width - 1 bytes of the child's text into a fixed field;
// false when the child is absent (the field is left as it is).
template <size_t N>
bool child_field(CXml& x, const char* name, char (&field)[N]) {
    // The text is read into a temporary first, so a missing child never disturbs the field.
    std::string t;
    if (!child_text(x, name, t)) return false;
    // Zeroing the whole field before copying keeps it NUL-terminated. Example: N = 8 and text
    // "ABCDEFGHIJ" store "ABCDEFG" followed by a zero byte.
    std::memset(field, 0, N);
    std::memcpy(field, t.data(), std::min(t.size(), N - 1));
    return true;
}

// An integer field: -1 when the element has no text, unchanged when absent.
void child_int_field(CXml& x, const char* name, void* field) {
    // The copy writes exactly sizeof(int) bytes at `field`, so callers must pass an int-sized
    // member. The void pointer lets them name members of packed records without forming an int
    // pointer.
    int v = 0;
    if (child_int(x, name, -1, v)) std::memcpy(field, &v, sizeof v);
}

// An alarm's fields (history item or single alarm) from the current element.
template <class Record>
void read_alarm(CXml& x, Record& r) {
    // Each absent child leaves its member as it was, so callers clear the record first;
    // on_alarm_history keeps State across that clearing.
    child_field(x, "ID", r.ID);
    child_field(x, "ImageUrl", r.ImageUrl);
    child_field(x, "Content", r.Content);
    child_field(x, "SN", r.SN);
    child_field(x, "DeviceName", r.DeviceName);
    child_int_field(x, "State", &r.State);
    child_field(x, "Dtime", r.Dtime);
}

// Texts of a device record read from a reply; the record borrows them.
struct device_texts {
    // The index order is relied on elsewhere: on_device_list reads index 1 as SN, 5 as LastUpdate
    // and 6 as Channel.
    std::string texts[12];  // GuId, SN, Name, URI, EthernetURI, LastUpdate, Channel, LoginKey, PowerValue, Screenshot, Software, Description
    // An entry is true only when the child was present and carried text.
    bool has[12] = {};
};

// Fills `d` from the children of the current element, each only when present;
// `guid_name` names the child that gives GuId.
void read_device_record(CXml& x, const char* guid_name, _DEVICE_NODE_DATA& d, device_texts& t) {
    // `names` and `fields` are parallel arrays, so entry k of one pairs with entry k of the other.
    // The first name varies: the device list passes "GuId" and the device-info reply passes "ID".
    const char* const names[] = {guid_name, "SN", "Name", "URI", "EthernetURI", "LastUpdate", "Channel",
                                 "LoginKey", "PowerValue", "Screenshot", "Software", "Description"};
    // Static, because the offsets never change, unlike the first name.
    static const size_t fields[] = {
        offsetof(_DEVICE_NODE_DATA, GuId),        offsetof(_DEVICE_NODE_DATA, SN),
        offsetof(_DEVICE_NODE_DATA, Name),        offsetof(_DEVICE_NODE_DATA, URI),
        offsetof(_DEVICE_NODE_DATA, EthernetURI), offsetof(_DEVICE_NODE_DATA, LastUpdate),
        offsetof(_DEVICE_NODE_DATA, Channel),     offsetof(_DEVICE_NODE_DATA, LoginKey),
        offsetof(_DEVICE_NODE_DATA, PowerValue),  offsetof(_DEVICE_NODE_DATA, Screenshot),
        offsetof(_DEVICE_NODE_DATA, Software),    offsetof(_DEVICE_NODE_DATA, Description)};
    for (int k = 0; k < 12; ++k) {
        // A member is set only for a present child with text. Every other member keeps the value
        // `d` already had, which is zero in both callers.
        if (child_text(x, names[k], t.texts[k], &t.has[k]) && t.has[k]) {
            // Borrowed for the copy the node makes.
            const char* p = t.texts[k].c_str();
            // The stored pointer aims into t.texts[k], so `t` must outlive every use of `d`. Both
            // callers keep the two locals side by side and pass `d` to set_device_config within
            // that scope.
            std::memcpy(reinterpret_cast<char*>(&d) + fields[k], &p, sizeof p);
        }
    }
    // A number child that is present but not numeric stores -1. An absent one leaves the member as
    // the caller initialised it.
    int v = 0;
    if (child_int(x, "MediaType", -1, v)) d.MediaType = v;
    if (child_int(x, "Share", -1, v)) d.Share = v;
    if (child_int(x, "OpenPrivacy", -1, v)) d.OpenPrivacy = v;
    if (child_int(x, "Upgrade", -1, v)) d.Upgrade = v;
}

}  // namespace

// A comma anywhere after the first character marks a channel device. Examples: "1:Front,2:Back"
// gives NODE_CHANNEL_DEVICE, while "1:Front" (no comma), ",1:A" (comma at 0) and "" give
// NODE_DEVICE.
int channel_kind(const std::string& channel) {
    const size_t comma = channel.find(',');
    return comma != std::string::npos && comma > 0 ? NODE_CHANNEL_DEVICE : NODE_DEVICE;
}

// Splits on commas into "index:name" pieces; empty pieces are skipped and any further colons are
// dropped from the name. Example: "1:Front,,3:Si:de" yields {1,"Front"} and {3,"Side"}.
std::vector<channel_entry> parse_channels(const std::string& channel) {
    std::vector<channel_entry> out;
    size_t start = 0;
    // The `<=` lets the piece after the last comma, or the whole string when there is none, be
    // read; start then becomes size + 1 and the loop ends. For "" the one empty piece is skipped.
    while (start <= channel.size()) {
        size_t end = channel.find(',', start);
        if (end == std::string::npos) end = channel.size();
        // With no comma left, `end` is the string size, so the last piece runs to the end.
        const std::string piece = channel.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const size_t colon = piece.find(':');
        // With no colon, substr(0, npos) takes the whole piece as the index and the name stays
        // empty.
        const std::string index_text = piece.substr(0, colon);
        std::string name;
        if (colon != std::string::npos)
            for (char c : piece.substr(colon + 1))
                if (c != ':') name += c;
        // Decimal value like atoi, refused beyond the 4-digit positions.
        size_t i = 0;
        while (i < index_text.size() && (index_text[i] == ' ' || index_text[i] == '\t')) ++i;
        bool negative = false;
        // An optional sign follows optional blanks. Only '-' sets `negative`; '+' is consumed and
        // ignored.
        if (i < index_text.size() && (index_text[i] == '-' || index_text[i] == '+')) negative = index_text[i++] == '-';
        long value = 0;
        bool too_big = false;
        // Digits are read until the first non-digit, so trailing text is ignored: "12x" gives 12,
        // and "abc" reads no digits and gives index 0.
        for (; i < index_text.size() && index_text[i] >= '0' && index_text[i] <= '9'; ++i) {
            value = value * 10 + (index_text[i] - '0');
            // The check stops inside the loop, before `value` can grow further. Example: "12345"
            // reaches 12345 > 9999 and the piece is skipped.
            if (value > 9999) {
                too_big = true;
                break;
            }
        }
        // A negative non-zero index is dropped, while "-0" passes as 0.
        if (too_big || (negative && value != 0)) continue;
        out.push_back({static_cast<int>(value), std::move(name)});
    }
    return out;
}

// Owns the transport, the device tree and all reply-derived state. It must be held by a shared_ptr
// before bind_fault, send or call run, since they use weak_from_this and shared_from_this.
class ServiceImpl : public std::enable_shared_from_this<ServiceImpl> {
public:
    // Zeroing the user record starts every text pointer at null, so the first set_user_text or
    // free_user_texts frees nothing stray.
    ServiceImpl() : transport_(ServerImpl::create()), tree_(std::make_shared<device_manager_t>()) { std::memset(&user_, 0, sizeof user_); }

    ~ServiceImpl() {
        // The shared device records and their tag buffers are owned here, as are the two
        // mem_strdup texts and the user record's texts.
        clear_shared_devices();
        mem_free(server_time_);
        mem_free(server_version_);
        free_user_texts();
    }

    void bind_fault() {
        // A weak capture stops the callback, held by the transport the impl owns, from keeping the
        // impl alive. After the impl is gone, faults are dropped.
        std::weak_ptr<ServiceImpl> weak = weak_from_this();
        transport_->set_fault_callback([weak](int code, const char* text) {
            if (auto s = weak.lock()) s->reader_.on_fault(code, text);
        });
    }

    // Sends `op` with the envelope `doc` on the client service; `read` gets
    // (code, body), a reply that is no well-formed document as unreadable.
    void send(const char* op, CXml& doc, std::function<void(ServiceImpl&, unsigned int, const char*)> read) {
        // Capturing `self` keeps the impl alive until the reply callback has run, even if the
        // facade is destroyed meanwhile.
        auto self = shared_from_this();
        transport_->send_message(op, print_document(doc),
                                 [self, read = std::move(read)](unsigned int code, const char* body) {
                                     // Screening happens before the read callback, so every reader
                                     // sees either a parseable body or a null one with
                                     // err_unreadable.
                                     code = readable(code, body);
                                     read(*self, code, body);
                                 },
                                 MSG_TYPE_CLIENT);
    }

    void send_empty(const char* op, std::function<void(ServiceImpl&, unsigned int, const char*)> read) {
        CXml doc;
        // The flag 0 is the one used for client-service envelopes; call() passes 1 only for
        // token-service rows.
        write_envelope(op, doc, 0);
        send(op, doc, std::move(read));
    }

    // ----- sign-in and session -----

    void authenticate(const char* op, const char* name, const char* pass, bool_result cb, bool v2) {
        CXml doc;
        write_envelope(op, doc, 0);
        add_child(doc, "name", name);
        add_child(doc, "pass", pass);
        // Cookies are cleared before the request so the new sign-in does not carry an earlier
        // session's cookie.
        transport_->clear_cookies();
        // The same callback serves both versions; `v2` only chooses how the reply is read.
        send(op, doc, [cb = std::move(cb), v2](ServiceImpl& s, unsigned int code, const char* body) {
            v2 ? s.on_authenticate_v2(code, body, cb) : s.on_authenticate_v1(code, body, cb);
        });
    }

    // V2 sign-in: Code 1 marks the session signed in and chains GetUserInfo, so `cb` fires only
    // after the user record is filled. Code 14 also leaves the session signed in but skips the
    // user fetch. Any other Code stores the Description and reports that Code with false.
    void on_authenticate_v2(unsigned int code, const char* body, const bool_result& cb) {
        // A refused transport is reported under its own sign-in code rather than the raw transport
        // code.
        if (code == err_refused) return cb(err_signin_http, false);
        if (code != 0) return cb(static_cast<int>(code), false);
        if (!reader_.walk_unnamed(body)) {
            signed_in_ = false;
            return cb(static_cast<int>(err_unreadable), false);
        }
        CXml& x = reader_.doc();
        int value = 0;
        // If Code is absent, `value` stays 0; if it is present but not numeric, it becomes -1.
        // Both take the failure path.
        child_int(x, "Code", -1, value);
        if (value == 1) {
            signed_in_ = true;
            return get_user_info(cb);
        }
        // Code 14 is passed to `cb` as the code together with `signed_in_` true.
        signed_in_ = value == 14;
        std::string d;
        bool has = false;
        if (child_text(x, "Description", d, &has) && has) reader_.set_describe(d);
        cb(value, signed_in_);
    }

    // V1 sign-in: the reply's root integer 0 means success and chains GetUserInfo. Unreadable and
    // refused-by-value replies both report code 0 with false, so callers can only tell them apart
    // by the bool.
    void on_authenticate_v1(unsigned int code, const char* body, const bool_result& cb) {
        if (code == err_refused) return cb(err_signin_http, false);
        if (code != 0) return cb(static_cast<int>(code), false);
        if (!reader_.walk_unnamed(body)) {
            signed_in_ = false;
            return cb(0, false);
        }
        // The default 0 is passed to get_int, so a root without a usable number is read as
        // success.
        if (reader_.doc().get_int(0) == 0) {
            signed_in_ = true;
            return get_user_info(cb);
        }
        signed_in_ = false;
        cb(0, false);
    }

    // The sign-in callback is passed on, so a sign-in ends with the user-info result and not with
    // the sign-in code.
    void get_user_info(bool_result cb) {
        send_empty("GetUserInfo", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            s.on_user_info(code, body, cb);
        });
    }

    // The record is packed: its text fields are reached by offset and memcpy.
    void set_user_text(size_t offset, const char* text) {
        // Going through memcpy avoids reading a pointer-sized member of the packed record through
        // a possibly misaligned pointer.
        void* at = reinterpret_cast<char*>(&user_) + offset;
        char* old = nullptr;
        std::memcpy(&old, at, sizeof old);
        // The old text is freed before the new copy is stored, so each field owns at most one
        // allocation.
        mem_free(old);
        // A null text leaves the field null. A non-null one is copied, so the caller's string may
        // die right after the call.
        char* copy = text ? mem_strdup(text) : nullptr;
        std::memcpy(at, &copy, sizeof copy);
    }

    void free_user_texts() {
        // Lists all ten text members, including both roles, so the destructor leaves no allocation
        // behind.
        for (size_t off : {offsetof(_USER_INFO, Name), offsetof(_USER_INFO, NickName), offsetof(_USER_INFO, Tel),
                           offsetof(_USER_INFO, Mobile), offsetof(_USER_INFO, Address), offsetof(_USER_INFO, RegDate),
                           offsetof(_USER_INFO, LastLoginDate), offsetof(_USER_INFO, Email), offsetof(_USER_INFO, Role1),
                           offsetof(_USER_INFO, Role2)})
            set_user_text(off, nullptr);
    }

    // On a transport failure the record is left as it was. Otherwise every member below is reset
    // and then read, so values from an earlier session do not survive.
    void on_user_info(unsigned int code, const char* body, const bool_result& cb) {
        if (code != 0) return cb(static_cast<int>(code), false);
        // The walk's result is not checked, so fields are looked up below wherever the walk left
        // the cursor. A child that is not found gets the reset value.
        reader_.walk_named(body, "GetUserInfo");
        CXml& x = reader_.doc();
        int v = -1;
        user_.ID = -1;
        if (child_int(x, "ID", -1, v)) user_.ID = v;
        static const std::pair<const char*, size_t> texts[] = {
            {"Name", offsetof(_USER_INFO, Name)},       {"NickName", offsetof(_USER_INFO, NickName)},
            {"Tel", offsetof(_USER_INFO, Tel)},         {"Mobile", offsetof(_USER_INFO, Mobile)},
            {"Address", offsetof(_USER_INFO, Address)}, {"RegDate", offsetof(_USER_INFO, RegDate)},
            {"LastLoginDate", offsetof(_USER_INFO, LastLoginDate)}, {"Email", offsetof(_USER_INFO, Email)},
        };
        for (const auto& [name, offset] : texts) {
            // The field is cleared first, so a child that is absent or has no text ends up null.
            set_user_text(offset, nullptr);
            std::string s;
            bool has = false;
            if (child_text(x, name, s, &has) && has) set_user_text(offset, s.c_str());
        }
        user_.EmailValid = 0;
        if (child_int(x, "EmailValid", 0, v)) user_.EmailValid = v != 0;
        user_.Actor = -1;
        if (child_int(x, "Actor", -1, v)) user_.Actor = v;
        // Only the first two <string> children under Roles are kept, as Role1 and Role2. If Roles
        // or its strings are missing, both roles keep their earlier values, since nothing here
        // resets them.
        if (x.first_child("Roles")) {
            if (x.first_child("string")) {
                bool has = false;
                std::string s = text_of(x, &has);
                set_user_text(offsetof(_USER_INFO, Role1), has ? s.c_str() : nullptr);
                if (x.next_sibling("string")) {
                    s = text_of(x, &has);
                    set_user_text(offsetof(_USER_INFO, Role2), has ? s.c_str() : nullptr);
                }
                // Back from the string to Roles; the next get_parent returns to the user element.
                x.get_parent();
            }
            x.get_parent();
        }
        user_.UseAlarmService = 0;
        // The two flags are narrowed to 0 or 1. UseTransferService keeps the raw number, which
        // on_device_list copies into every device record.
        if (child_int(x, "UseAlarmService", 0, v)) user_.UseAlarmService = v != 0;
        user_.UseTransferService = 0;
        if (child_int(x, "UseTransferService", 0, v)) user_.UseTransferService = v;
        cb(0, true);
    }

    void logout(bool_result cb) {
        // Read on the caller's thread: the flag changes only in replies, which
        // callers wait for before they sign out.
        if (!signed_in_.load()) return cb(static_cast<int>(err_not_signed_in), false);
        // Logout sends an empty envelope; the session cookie is what identifies the user.
        send_empty("Logout", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            if (code != 0) return cb(static_cast<int>(code), false);
            if (!s.reader_.walk_unnamed(body)) {
                s.signed_in_ = false;
                return cb(static_cast<int>(err_unreadable), false);
            }
            CXml& x = s.reader_.doc();
            int value = 0;
            child_int(x, "Code", -1, value);
            // Any readable reply signs the session out, whatever its Code. Only Code 1 is reported
            // as success.
            s.signed_in_ = false;
            if (value == 1) return cb(0, true);
            std::string d;
            bool has = false;
            if (child_text(x, "Description", d, &has) && has) s.reader_.set_describe(d);
            cb(value, false);
        });
    }

    void get_server_time(bool_result cb) {
        // `cb` may be empty, because get_group_list fires this request without a callback; hence
        // every call is guarded.
        send_empty("GetTime", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            if (code != 0) {
                if (cb) cb(static_cast<int>(code), false);
                return;
            }
            // As in every named read below, only a walk result of 3 lets the result element be
            // read.
            if (s.reader_.walk_named(body, "GetTime") != 3) {
                if (cb) cb(static_cast<int>(err_unreadable), false);
                return;
            }
            bool has = false;
            std::string t = text_of(s.reader_.doc(), &has);
            mem_free(s.server_time_);
            // An empty or textless time is stored as null, which to_seconds turns into 0.
            s.server_time_ = has && !t.empty() ? mem_strdup(t.c_str()) : nullptr;
            if (cb) cb(0, true);
        });
    }

    // ----- lists -----

    void get_group_list(bool_result cb) {
        // The time request is sent without waiting for it. on_device_list uses server_time_ as it
        // stands when the device list is read, so the online check depends on GetTime having been
        // answered by then.
        get_server_time(nullptr);
        send_empty("GetGroupList", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            s.on_group_list(code, body, cb);
        });
    }

    void get_device_list(bool_result cb) {
        send_empty("GetDeviceList", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            s.on_device_list(code, body, cb);
        });
    }

    // An existing group is updated in place and is not moved if its parent changed. A new group is
    // created only when its parent already exists, so a child listed before its parent is skipped
    // this round.
    void update_group_node(int parent_id, int id, const std::string* name, const std::string* comment) {
        // Non-positive ids are ignored, so the root and invalid entries are never touched.
        if (id <= 0) return;
        device_t* node = tree_->find_group_by_id(id);
        if (!node) {
            device_t* parent = tree_->find_group_by_id(parent_id);
            if (!parent) return;
            node = tree_->get_node(id, NODE_GROUP);
            if (!node) return;
            parent->append_child(node);
        }
        // The record borrows the caller's strings; a missing name or comment is passed as a null
        // pointer.
        _GROUP_NODE_DATA g{name ? const_cast<char*>(name->c_str()) : nullptr, comment ? const_cast<char*>(comment->c_str()) : nullptr};
        _NODE_INFO info{id, NODE_GROUP, &g, nullptr};
        node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
    }

    // An unknown group falls back to the root. A device not yet in the tree is created there, and
    // an existing one is moved when its parent differs.
    void place_grouped_device(int group_id, int device_id) {
        if (device_id <= 0) return;
        device_t* group = tree_->find_group_by_id(group_id);
        if (!group) group = tree_->get_root();
        device_t* node = tree_->find_device_by_id(device_id);
        if (!node) {
            node = tree_->get_node(device_id, NODE_DEVICE);
            if (!node) return;
            group->append_child(node);
        } else if (node->get_parent() && node->get_parent() != group) {
            node->get_parent()->delete_child_from_list(node);
            group->append_child(node);
        }
        // Every positive id is recorded, whether new or existing. on_device_list later deletes
        // recorded devices that the device list leaves out.
        placed_.insert(device_id);
    }

    void on_group_list(unsigned int code, const char* body, const bool_result& cb) {
        // Cleared at every reply, even a failed one, so placed_ always reflects only the latest
        // group list.
        placed_.clear();
        if (code != 0) return cb(static_cast<int>(code), false);
        CXml& x = reader_.doc();
        int n = 0;
        bool at_entry = false;
        // If the walk does not reach the result, n stays 0, no group is touched or cleared, and
        // the device list request still follows.
        if (reader_.walk_named(body, "GetGroupList") == 3) {
            n = x.child_count();
            at_entry = x.first_child("GroupInfo");
        }
        std::vector<int32_t> ids;
        // The lock is held across the whole rebuild, so readers of the tree never see a
        // half-applied list.
        tree_->lock();
        for (int i = 0; i < n && at_entry; ++i) {
            int id = 0, parent = 0;
            // A missing or non-numeric ID gives 0; update_group_node then ignores the entry, but
            // its Devices are still placed under id 0.
            child_int(x, "ID", 0, id);
            std::string name, comment;
            bool has_name = false, has_comment = false;
            child_text(x, "Name", name, &has_name);
            child_text(x, "Comment", comment, &has_comment);
            child_int(x, "ParentID", 0, parent);
            // Only positive ids go to the keep list used by clear_invalid_group.
            if (id > 0) ids.push_back(id);
            update_group_node(parent, id, has_name ? &name : nullptr, has_comment ? &comment : nullptr);
            if (x.first_child("Devices")) {
                const int count = x.child_count();
                // Device ids are read from each child in turn, up to the element count; any
                // element name counts after the first <int>.
                if (count > 0 && x.first_child("int")) {
                    bool at = true;
                    for (int k = 0; k < count && at; ++k) {
                        place_grouped_device(id, x.get_int(-1));
                        at = x.next_sibling(nullptr);
                    }
                    x.get_parent();
                }
                x.get_parent();
            }
            // Sibling lookup takes any element name, so an entry with another name is read as a
            // group too.
            at_entry = x.next_sibling(nullptr);
        }
        // The clear runs only when at least one positive group id was read.
        if (n > 0 && !ids.empty()) tree_->clear_invalid_group(ids.data(), static_cast<int32_t>(ids.size()));
        tree_->unlock();
        // The device list follows even after a failed or unreadable group list, and the caller's
        // callback ends that chain.
        get_device_list(cb);
    }

    void on_device_list(unsigned int code, const char* body, const bool_result& cb) {
        // Cleared even on failure. A failed reply returns before the tree is touched, so the
        // placed_ cleanup below does not run.
        listed_.clear();
        if (code != 0) return cb(static_cast<int>(code), false);
        // 0 when no server time is known, which turns off the online computation for every entry.
        const uint64_t now = to_seconds(server_time_);
        // `online` keeps its last computed value across entries. Channels of a device without
        // LastUpdate therefore take the value of an earlier entry, or true if there was none.
        bool online = true;
        CXml& x = reader_.doc();
        int n = 0;
        bool at_entry = false;
        if (reader_.walk_named(body, "GetDeviceList") == 3) {
            n = x.child_count();
            at_entry = x.first_child("DeviceInfo");
        }
        std::vector<int32_t> ids;
        tree_->lock();
        // The sibling step sits in the loop increment, so it also runs after each `continue`.
        for (int i = 0; i < n && at_entry; ++i, at_entry = x.next_sibling("DeviceInfo")) {
            int id = 0;
            // Entries without a usable id are skipped: id 0 would name the root.
            if (!child_int(x, "ID", 0, id) || id <= 0) continue;
            ids.push_back(id);
            listed_.insert(id);
            device_t* node = tree_->find_device_by_id(id);
            if (!node) {
                node = tree_->get_node(id, NODE_DEVICE);
                if (!node) continue;
                tree_->get_root()->append_child(node);
            }
            // A node of another kind that already has this id is left unchanged.
            if (node->type() != NODE_DEVICE && node->type() != NODE_CHANNEL_DEVICE) continue;
            _DEVICE_NODE_DATA d{};
            // Every device starts with the user-wide setting; apply_transfer_configs may later
            // override it per device.
            d.UseTransferService = user_.UseTransferService;
            device_texts t;
            read_device_record(x, "GuId", d, t);
            const std::string* texts = t.texts;
            const bool* has = t.has;
            if (now != 0 && has[5]) {
                const uint64_t t = to_seconds(texts[5].c_str());
                // Example: now = 10000, LastUpdate 9200 gives 800 < 900, so online; 9000 gives
                // 1000, so offline. LastUpdate 10100 is ahead of the server, so now < t marks it
                // online; this also covers the wrapped unsigned difference.
                online = (now - t) < 900 || now < t;
                node->set_online(online);
            }
            // A missing Channel counts as an empty string, which channel_kind reads as a plain
            // device.
            const std::string channel = has[6] ? texts[6] : std::string();
            const int kind = channel_kind(channel);
            _NODE_INFO info{id, kind, &d, nullptr};
            // The record is stored before the SN update and the channel rebuild, which both act on
            // the configured node.
            node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
            if (has[1]) tree_->update_sn(node, texts[1].c_str());
            // Channels are rebuilt only when both the reply and the node agree on a channel
            // device. Existing children are dropped first, and get_channel provides a node for
            // each parsed index.
            if (kind == NODE_CHANNEL_DEVICE && node->type() == NODE_CHANNEL_DEVICE) {
                node->clear_children_list();
                for (const channel_entry& c : parse_channels(channel)) {
                    device_t* ch = node->get_channel(static_cast<uint32_t>(c.index));
                    if (!ch) continue;
                    ch->set_online(online);
                    // The channel record borrows c.name, which lives until the end of this loop
                    // iteration.
                    _CHANNEL_NODE_DATA cd{c.index, const_cast<char*>(c.name.c_str())};
                    _NODE_INFO ci{id, NODE_CHANNEL, &cd, nullptr};
                    ch->set_device_config(DEVICE_CMD_RECORD, &ci, sizeof ci);
                }
            } else if (node->type() == NODE_DEVICE) {
                // A plain device loses any channel children left from an earlier list.
                node->clear_children_list();
            }
        }
        // Devices a group named but the device list does not.
        if (!placed_.empty() && !listed_.empty()) {
            for (int id : listed_) placed_.erase(id);
            // What remains are devices a group named but the device list left out; each is deleted
            // from the tree.
            for (int id : placed_) tree_->delete_node(id);
        }
        // Always called; a null pointer with count 0 is passed when no device id was read.
        tree_->clear_invalid_device(ids.empty() ? nullptr : ids.data(), static_cast<int32_t>(ids.size()));
        tree_->unlock();
        cb(0, true);
    }

    // ----- transfer -----

    void get_transfer_service_info_ex(bool_result cb) {
        send_empty("GetTransferServiceInfoEx", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            // Cleared at every reply, including a failed one, before the new entries are read.
            s.transfer_services_.clear();
            if (code != 0) return cb(static_cast<int>(code), false);
            CXml& x = s.reader_.doc();
            if (s.reader_.walk_named(body, "GetTransferServiceInfoEx") != 3) return cb(static_cast<int>(err_unreadable), false);
            const int n = x.child_count();
            bool at = x.first_child("TransferServiceInfoEx");
            for (int i = 0; i < n && at; ++i, at = x.next_sibling("TransferServiceInfoEx")) {
                ZRTransferServiceInfoEx e;
                bool has_id = false;
                child_text(x, "ServiceName", e.ServiceName);
                child_text(x, "NATServerIP1", e.NATServerIP1, &e.has_nat1);
                child_int(x, "NATServerPort1", -1, e.NATServerPort1);
                child_text(x, "NATServerIP2", e.NATServerIP2, &e.has_nat2);
                child_int(x, "NATServerPort2", -1, e.NATServerPort2);
                child_text(x, "RelayServerIP", e.RelayServerIP, &e.has_relay);
                child_int(x, "RelayServerPort", -1, e.RelayServerPort);
                child_text(x, "ServiceTimeStart", e.ServiceTimeStart);
                child_text(x, "ServiceTimeEnd", e.ServiceTimeEnd);
                child_text(x, "TransferServiceID", e.TransferServiceID, &has_id);
                child_text(x, "ServerSN", e.ServerSN);
                // Entries without a TransferServiceID are dropped, since configurations match
                // services only by that id.
                if (has_id) s.transfer_services_.push_back(std::move(e));
            }
            // Fetches configurations with deviceID -1; the caller's callback ends this chain.
            s.get_device_transfer_config(-1, cb);
        });
    }

    void get_device_transfer_config(int device_id, bool_result cb) {
        CXml doc;
        write_envelope("GetDeviceTransferConfig", doc, 0);
        // The device id goes into the request as an integer child named deviceID.
        add_int_child(doc, "deviceID", device_id);
        send("GetDeviceTransferConfig", doc, [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            if (code != 0) return cb(static_cast<int>(code), false);
            CXml& x = s.reader_.doc();
            if (s.reader_.walk_named(body, "GetDeviceTransferConfig") != 3) return cb(static_cast<int>(err_unreadable), false);
            const int n = x.child_count();
            bool at = x.first_child("DeviceTransferConfig");
            for (int i = 0; i < n && at; ++i, at = x.next_sibling("DeviceTransferConfig")) {
                _ZRDeviceTransferConfig c;
                bool has_service = false;
                child_int(x, "DeviceID", -1, c.DeviceID);
                child_text(x, "DeviceSN", c.DeviceSN);
                child_int(x, "UseTransferService", -1, c.UseTransferService);
                child_text(x, "ServiceID", c.ServiceID, &has_service);
                // The list is only appended to, never cleared here, so entries from every earlier
                // reply stay and are applied again.
                if (has_service) s.transfer_configs_.push_back(std::move(c));
            }
            // The code is 0 whenever the reply was read; the bool only tells whether every
            // configuration found its device.
            cb(0, s.apply_transfer_configs());
        });
    }

    // Applies every kept configuration, latest last; one naming a device that
    // is not in the tree is skipped (the result is then false).
    bool apply_transfer_configs() {
        bool all = true;
        for (const _ZRDeviceTransferConfig& c : transfer_configs_) {
            // Devices named by the last group list are skipped and do not count as failures.
            if (placed_.count(c.DeviceID)) continue;
            device_t* node = c.DeviceID > 0 ? tree_->find_device_by_id(c.DeviceID) : nullptr;
            if (!node) {
                all = false;
                continue;
            }
            void* out = nullptr;
            int size = 0;
            // The returned pointer is the node's own stored record, so the write through
            // info->data changes the node in place.
            node->get_device_config(DEVICE_CMD_RECORD, &out, &size);
            auto* info = static_cast<_NODE_INFO*>(out);
            if (!info || !info->data || (info->type != NODE_DEVICE && info->type != NODE_CHANNEL_DEVICE)) continue;
            static_cast<_DEVICE_NODE_DATA*>(info->data)->UseTransferService = c.UseTransferService;
            for (const ZRTransferServiceInfoEx& e : transfer_services_) {
                // Matching is by id text and the first match wins. With no match, only
                // UseTransferService changes.
                if (e.TransferServiceID != c.ServiceID) continue;
                _TRANSFER_NODE_DATA t{e.has_nat1 ? const_cast<char*>(e.NATServerIP1.c_str()) : nullptr, e.NATServerPort1,
                                      e.has_nat2 ? const_cast<char*>(e.NATServerIP2.c_str()) : nullptr, e.NATServerPort2,
                                      e.has_relay ? const_cast<char*>(e.RelayServerIP.c_str()) : nullptr, e.RelayServerPort};
                // The record carries only transfer data; the device record pointer is null.
                _NODE_INFO ti{c.DeviceID, info->type, nullptr, &t};
                node->set_device_config(DEVICE_CMD_TRANSFER, &ti, sizeof ti);
                break;
            }
        }
        return all;
    }

    // ----- operations of the declarative table -----

    // Builds the row's envelope from the caller's parameters on this thread,
    // queues it, and reads the reply on the transport's strand.
    using own_reader = std::function<std::pair<int, int>(ServiceImpl&, unsigned int, const char*)>;

    // Parameters are 1-based in the table: a row child with param 2 reads args[1]. args.at throws
    // std::out_of_range for a param beyond the list. A kind that does not match the argument's
    // type makes std::get throw std::bad_variant_access.
    void call(op_id id, const std::vector<op_arg>& args, std::function<void(int, int)> done, own_reader own = nullptr) {
        const op_row& s = operation(id);
        CXml doc;
        // Token-service rows get envelope flag 1; every other row gets 0.
        write_envelope(s.op, doc, s.service == MSG_TYPE_TOKEN ? 1 : 0);
        for (const child_row& c : s.children) {
            const op_arg& a = args.at(static_cast<size_t>(c.param - 1));
            switch (c.kind) {
            // The envelope is complete before this function returns, so pointer arguments only
            // need to live for the call itself.
            case child_kind::text: add_child(doc, c.name, std::get<const char*>(a)); break;
            case child_kind::integer: add_int_child(doc, c.name, std::get<int>(a)); break;
            case child_kind::boolean:
                doc.new_child(c.name);
                doc.set_bool(std::get<bool>(a));
                doc.get_parent();
                break;
            case child_kind::group: write_group(doc, c.name, *std::get<const _ZRGroupInfo*>(a)); break;
            case child_kind::shares: write_shares(doc, c.name, std::get<share_array>(a)); break;
            }
        }
        auto self = shared_from_this();
        transport_->send_message(
            s.op, print_document(doc),
            [self, &s, done = std::move(done), own = std::move(own)](unsigned int code, const char* body) {
                code = readable(code, body);
                // An own reader replaces the row's reader kind completely; `done` receives
                // whatever pair it returns.
                const std::pair<int, int> r = own ? own(*self, code, body) : self->read_reply(s, code, body);
                if (done) done(r.first, r.second);
            },
            s.service);
    }

    // Writes a nested group element whose Devices holds one int32 child per id. A null Devices or
    // a non-positive count leaves Devices empty.
    static void write_group(CXml& doc, const char* name, const _ZRGroupInfo& g) {
        doc.new_child(name);
        add_int_child(doc, "ID", g.ID);
        add_child(doc, "Name", g.Name);
        add_child(doc, "Comment", g.Comment);
        add_int_child(doc, "ParentID", g.ParentID);
        doc.new_child("Devices");
        for (int32_t i = 0; g.Devices && i < g.DeviceCount; ++i) add_int_child(doc, "int32", g.Devices[i]);
        // Two get_parent calls close Devices and then the group element, putting the cursor back
        // where it started.
        doc.get_parent();
        doc.get_parent();
    }

    // `a.entries` is read as an array of a.count records. A null array gives an empty element.
    static void write_shares(CXml& doc, const char* name, share_array a) {
        doc.new_child(name);
        const auto* e = static_cast<const _DeviceShareInfo*>(a.entries);
        for (int i = 0; e && i < a.count; ++i) {
            // The entries are the caller's fixed fields: never read past them.
            doc.new_child("DeviceShare");
            add_child(doc, "DeviceID", std::string(e[i].DeviceID, strnlen(e[i].DeviceID, sizeof e[i].DeviceID)).c_str());
            add_child(doc, "Tags", std::string(e[i].Tags, strnlen(e[i].Tags, sizeof e[i].Tags)).c_str());
            add_child(doc, "Description",
                      std::string(e[i].Description, strnlen(e[i].Description, sizeof e[i].Description)).c_str());
            doc.get_parent();
        }
        doc.get_parent();
    }

    // Fills the records of a reused-by-position list from the Result's items.
    template <class Record, class Fill>
    void read_list(std::vector<std::unique_ptr<Record>>& list, int32_t& count, Fill fill) {
        CXml& x = reader_.doc();
        const int n = x.child_count();
        count = n;
        // first_child with no name accepts any element as the first item.
        const bool entered = n > 0 && x.first_child(nullptr);
        bool at = entered;
        for (int i = 0; i < n && at; ++i, at = x.next_sibling(nullptr)) {
            if (static_cast<size_t>(i) == list.size()) list.push_back(std::make_unique<Record>());
            fill(*list[static_cast<size_t>(i)]);
        }
        // The cursor returns to the result only if it entered it.
        if (entered) x.get_parent();
    }

    std::pair<int, int> on_alarm_history(unsigned int code, const char* body) {
        if (code != 0) return {static_cast<int>(code), 0};
        if (reader_.walk_named(body, "GetAlarmHistory") != 3) return {static_cast<int>(err_unreadable), 0};
        read_list(alarm_history_, alarm_history_count_, [&](_AlarmHistoryInfo& r) {
            CXml& x = reader_.doc();
            // State survives the clearing, so a reused record keeps its previous State when the
            // reply omits it. A new record starts at zero, because make_unique value-initialises
            // it.
            const int32_t state = r.State;
            std::memset(&r, 0, sizeof r);
            r.State = state;
            read_alarm(x, r);
        });
        return {0, 1};
    }

    std::pair<int, int> on_notices(unsigned int code, const char* body) {
        if (code != 0) return {static_cast<int>(code), 0};
        if (reader_.walk_named(body, "GetSystemNoticationInfo") != 3) return {static_cast<int>(err_unreadable), 0};
        read_list(notices_, notice_count_, [&](_SysNotiInfo& r) {
            CXml& x = reader_.doc();
            // Notice records are cleared completely before each fill.
            std::memset(&r, 0, sizeof r);
            child_field(x, "ID", r.ID);
            child_field(x, "content", r.content);
            child_field(x, "title", r.title);
            child_field(x, "dtime", r.dtime);
        });
        return {0, 1};
    }

    void clear_shared_devices() {
        // Each record and its tag buffer come from new and new[] in on_shared_devices, matching
        // the delete and delete[] here.
        for (_DeviceInfoNew* d : shared_devices_) {
            char* tags = nullptr;
            // The tag pointer is read through memcpy at its offset, the same way it was stored.
            std::memcpy(&tags, reinterpret_cast<char*>(d) + offsetof(_DeviceInfoNew, Tags), sizeof tags);
            delete[] tags;
            delete d;
        }
        shared_devices_.clear();
    }

    std::pair<int, int> on_shared_devices(unsigned int code, const char* body) {
        // Cleared on every reply, failed ones included, so the list never mixes replies.
        clear_shared_devices();
        if (code != 0) return {static_cast<int>(code), 0};
        if (reader_.walk_named(body, "GetShareDevice") != 3) return {static_cast<int>(err_unreadable), 0};
        CXml& x = reader_.doc();
        const int n = x.child_count();
        bool at = n > 0 && x.first_child(nullptr);
        for (int i = 0; i < n && at; ++i, at = x.next_sibling(nullptr)) {
            auto* d = new _DeviceInfoNew{};
            shared_devices_.push_back(d);
            child_field(x, "ID", d->ID);
            child_field(x, "SN", d->SN);
            child_field(x, "Name", d->Name);
            child_field(x, "URI", d->URI);
            child_field(x, "EthernetURI", d->EthernetURI);
            child_field(x, "LastUpdate", d->LastUpdate);
            child_int_field(x, "MediaType", &d->MediaType);
            child_field(x, "Channel", d->Channel);
            std::string online;
            bool has = false;
            // If is_Online is absent the field stays 0. If present, it is 0 only for the text
            // "false" in any case: "FALSE" gives 0, while "yes" or an empty element gives 1.
            if (child_text(x, "is_Online", online, &has)) {
                for (char& c : online) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                d->is_Online = has && online == "false" ? 0 : 1;
            }
            child_int_field(x, "Share", &d->Share);
            child_field(x, "Model", d->Model);
            child_field(x, "Hardware", d->Hardware);
            child_field(x, "Software", d->Software);
            child_field(x, "LoginKey", d->LoginKey);
            child_int_field(x, "Upgrade", &d->Upgrade);
            child_field(x, "Screenshot", d->Screenshot);
            child_field(x, "Description", d->Description);
            if (x.first_child("Tags")) {
                const int count = x.child_count();
                if (count > 0) {
                    // One zeroed 1024-byte slot per tag child. TagCount is the child count even if
                    // fewer strings are read.
                    char* tags = new char[static_cast<size_t>(count) * 1024]();
                    std::memcpy(reinterpret_cast<char*>(d) + offsetof(_DeviceInfoNew, Tags), &tags, sizeof tags);
                    d->TagCount = count;
                    // The first tag must be named "string"; the siblings after it may have any
                    // name.
                    const bool entered = x.first_child("string");
                    bool tag = entered;
                    for (int j = 0; j < count && tag; ++j, tag = x.next_sibling(nullptr)) {
                        const std::string t = text_of(x);
                        // At most 1023 bytes are copied, so each slot stays NUL-terminated.
                        std::memcpy(tags + j * 1024, t.data(), std::min<size_t>(t.size(), 1023));
                    }
                    if (entered) x.get_parent();
                }
                x.get_parent();
            }
        }
        return {0, 1};
    }

    std::pair<int, int> on_alarm(unsigned int code, const char* body, _AlarmInfo& r) {
        // The record is cleared first, so a failed reply still hands the callback a zeroed record.
        std::memset(&r, 0, sizeof r);
        if (code != 0) return {static_cast<int>(code), 0};
        if (reader_.walk_named(body, "GetAlarm") != 3) return {static_cast<int>(err_unreadable), 0};
        CXml& x = reader_.doc();
        read_alarm(x, r);
        return {0, 1};
    }

    // Reads with a local reader, so the session's reply document is left as it was. The exact text
    // "true" signs in; other text gives err_admin_refused, and missing or empty text gives
    // err_unreadable and signs out.
    std::pair<int, int> on_admin_signin(unsigned int code, const char* body) {
        if (code != 0) return {static_cast<int>(code), 0};
        reply_reader_t own;
        bool has = false;
        std::string t;
        if (own.walk_named(body, "Authenticate") == 3) t = text_of(own.doc(), &has);
        if (!has || t.empty()) {
            signed_in_ = false;
            return {static_cast<int>(err_unreadable), 0};
        }
        signed_in_ = t == "true";
        return {signed_in_ ? 0 : static_cast<int>(err_admin_refused), signed_in_ ? 1 : 0};
    }

    // Static, with its own reader, because it touches no session state. A walk that misses the
    // result reports code 0 with a zeroed record and value 0.
    static std::pair<int, int> on_admin_device(unsigned int code, const char* body, _ZRNetAlarmDeviceInfo& r) {
        std::memset(&r, 0, sizeof r);
        if (code != 0) return {static_cast<int>(code), 0};
        reply_reader_t own;
        if (own.walk_named(body, "GetDeviceInfoBySN") != 3) return {0, 0};
        CXml& x = own.doc();
        child_int_field(x, "ID", &r.ID);
        child_field(x, "SN", r.SN);
        child_field(x, "Name", r.Name);
        child_field(x, "URI", r.URI);
        child_field(x, "EthernetURI", r.EthernetURI);
        child_field(x, "LastUpdate", r.LastUpdate);
        child_int_field(x, "MediaType", &r.MediaType);
        child_field(x, "Channel", r.Channel);
        child_field(x, "Model", r.Model);
        child_field(x, "Hardware", r.Hardware);
        child_field(x, "Software", r.Software);
        child_int_field(x, "UseTransferService", &r.UseTransferService);
        child_int_field(x, "ServerStatus", &r.ServerStatus);
        child_int_field(x, "NATServerPort1", &r.NATServerPort1);
        child_int_field(x, "NATServerPort2", &r.NATServerPort2);
        child_int_field(x, "RelayServerPort", &r.RelayServerPort);
        child_field(x, "RelayServerIP", r.RelayServerIP);
        child_field(x, "ServerSN", r.ServerSN);
        child_field(x, "ServerPWD", r.ServerPWD);
        child_field(x, "NATServerIP1", r.NATServerIP1);
        child_field(x, "NATServerIP2", r.NATServerIP2);
        return {0, 1};
    }

    // The new group joins the tree under its parent; name and comment are the
    // caller's texts, copied when the request was made.
    std::pair<int, int> on_add_group(unsigned int code, const char* body, const std::string& name, const std::string& comment,
                                     int parent_id) {
        // A reply without result text still reports success, but the tree is left unchanged.
        if (code != 0) return {static_cast<int>(code), 0};
        bool has = false;
        std::string t;
        if (reader_.walk_named(body, "AddGroup") == 3) t = text_of(reader_.doc(), &has);
        if (!has) return {0, 1};
        // The text is capped at 100 characters before conversion. Example: "42abc" gives 42, and
        // "abc" gives 0, which is then ignored.
        const int id = std::atoi(t.substr(0, 100).c_str());
        // A non-positive id would name the root or nothing: the tree is left alone.
        if (id <= 0) return {0, 1};
        tree_->lock();
        // get_node is given the group kind, and the type check guards against an existing node
        // with this id that is not a group.
        device_t* node = tree_->get_node(id, NODE_GROUP);
        if (node && node->type() == NODE_GROUP) {
            _GROUP_NODE_DATA g{const_cast<char*>(name.c_str()), const_cast<char*>(comment.c_str())};
            _NODE_INFO info{id, NODE_GROUP, &g, nullptr};
            node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
            device_t* parent = tree_->find_group_by_id(parent_id);
            // Only a node that has no parent is attached, and never to itself; an existing group
            // keeps its place.
            if (parent && !node->get_parent() && parent != node) parent->append_child(node);
        }
        tree_->unlock();
        return {0, 1};
    }

    // Fills the given device node from "GetDeviceInfoByIDNew"; the values are
    // looked up below the deepest element the walk reached.
    std::pair<int, int> on_device_info(unsigned int code, const char* body, int32_t node_id) {
        if (code != 0) return {static_cast<int>(code), 0};
        // The walk's result is not checked here.
        reader_.walk_named(body, "GetDeviceInfoByIDNew");
        _DEVICE_NODE_DATA d{};
        device_texts t;
        // The device record takes its GuId from the child named ID.
        read_device_record(reader_.doc(), "ID", d, t);
        tree_->lock();
        // The node is found again under the lock, and only a device or channel-device node is
        // updated; a missing node drops the reply's data.
        device_t* node = tree_->find_device_by_id(node_id);
        if (node && (node->type() == NODE_DEVICE || node->type() == NODE_CHANNEL_DEVICE)) {
            // Id 0 is passed in the info and the node's current type is kept.
            _NODE_INFO info{0, node->type(), &d, nullptr};
            node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
        }
        tree_->unlock();
        return {0, 1};
    }

    // Turns a reply into the (code, value) pair passed to `done`; as_bool then maps the value to
    // value != 0. A non-zero transport code is passed on as the code.
    std::pair<int, int> read_reply(const op_row& s, unsigned int code, const char* body) {
        const int failed = static_cast<int>(code);
        CXml& x = reader_.doc();
        switch (s.reader) {
        case reader_kind::boolean: {
            const auto [c, b] = reader_.on_bool_reply(code, body);
            return {c, b ? 1 : 0};
        }
        case reader_kind::code: return {reader_.on_code_reply(code, body), 0};
        case reader_kind::token:
            // On a transport failure the token reader returns value 1, so callers must check the
            // code before the value.
            if (code != 0) return {failed, 1};
            reader_.walk_named(body, s.op);
            return {0, x.get_int(-1)};
        case reader_kind::privacy: {
            if (code != 0) return {failed, 0};
            bool has = false;
            std::string t;
            // Privacy replies are walked without an operation name; no text gives value 0.
            if (reader_.walk_unnamed(body)) t = text_of(x, &has);
            return {0, has ? std::atoi(t.substr(0, 100).c_str()) : 0};
        }
        case reader_kind::session_time:
            if (code != 0) return {failed, 0};
            // A walk that misses the result gives value 0 rather than an error code.
            return {0, reader_.walk_named(body, s.op) == 3 ? x.get_int(0) : 0};
        case reader_kind::version:
            if (code != 0) return {failed, 0};
            if (reader_.walk_named(body, s.op) == 3) {
                bool has = false;
                const std::string t = text_of(x, &has);
                mem_free(server_version_);
                // A result without text clears the stored version, and the value is 1 either way.
                server_version_ = has ? mem_strdup(t.c_str()) : nullptr;
            }
            return {0, 1};
        case reader_kind::bind: {
            if (code != 0) return {failed, -1};
            bool has = false;
            std::string t;
            if (reader_.walk_named(body, s.op) == 3) t = text_of(x, &has);
            // A result without text gives code 0 with err_no_result as the value.
            return {0, has ? std::atoi(t.substr(0, 100).c_str()) : static_cast<int>(err_no_result)};
        }
        case reader_kind::named_bool: {
            if (code != 0) return {failed, 0};
            bool has = false;
            std::string t;
            if (reader_.walk_named(body, s.op) == 3) t = text_of(x, &has);
            // Any text other than "false" counts as true, including "0": "0" gives 1, "false"
            // gives 0.
            return {0, has && t != "false" ? 1 : 0};
        }
        case reader_kind::code_value: return reader_.on_code_value_reply(code, body);
        case reader_kind::code_desc:
        case reader_kind::code_desc_flag: {
            // The two kinds differ in the failure value and the returned value. Example: Code 5
            // stores the Description, then code_desc returns 5 and code_desc_flag returns 1. Code
            // 0 returns 0 for both. A missing Code reads as -99, which code_desc returns as the
            // value.
            const int fail = s.reader == reader_kind::code_desc ? -99 : 0;
            if (code != 0) return {failed, fail};
            if (reader_.walk_named(body, s.op) != 3) return {static_cast<int>(err_unreadable), fail};
            int value = 0;
            child_int(x, "Code", -99, value);
            std::string d;
            bool has = false;
            // The Description is kept only for a non-zero Code, so a success leaves the previous
            // description in place.
            if (value != 0 && child_text(x, "Description", d, &has) && has) reader_.set_describe(d);
            if (s.reader == reader_kind::code_desc_flag) return {0, value != 0 ? 1 : 0};
            return {0, value};
        }
        case reader_kind::count:
            if (code != 0) return {failed, -99};
            if (reader_.walk_named(body, s.op) != 3) return {static_cast<int>(err_unreadable), -99};
            // -99 also stands when the result holds no usable number.
            return {0, x.get_int(-99)};
        case reader_kind::admin_int: {
            if (code != 0) return {failed, 0};
            reply_reader_t own;  // leaves the session's reply document alone
            return {0, own.walk_named(body, s.op) == 3 ? own.doc().get_int(-1) : -1};
        }
        // Rows of this kind are meant to come with their own reader; without one they fall through
        // to err_unreadable.
        case reader_kind::own: break;
        case reader_kind::vas_user:
            // The VAS record is cleared at every reply; this reader copies nothing from the body
            // into it.
            std::memset(vas_user_, 0, sizeof vas_user_);
            if (code != 0) return {failed, 0};
            reader_.walk_named(body, s.op);
            return {0, 0};
        }
        return {static_cast<int>(err_unreadable), 0};
    }

    // Shared with the facade's accessors and with server-style raw messages sent through
    // common_command.
    std::shared_ptr<ServerImpl> transport_;
    // Shared through get_tree; every rebuild here takes the tree's lock.
    std::shared_ptr<device_manager_t> tree_;
    unsigned char vas_user_[16] = {};
    // Records reused by position by read_list; the count of the latest reply is kept beside them.
    std::vector<std::unique_ptr<_AlarmHistoryInfo>> alarm_history_;
    int32_t alarm_history_count_ = 0;
    std::vector<std::unique_ptr<_SysNotiInfo>> notices_;
    int32_t notice_count_ = 0;
    // Owned raw pointers, freed with their tag buffers by clear_shared_devices.
    std::vector<_DeviceInfoNew*> shared_devices_;
    // Pointer views of the reused lists for the accessors.
    mutable std::vector<_AlarmHistoryInfo*> alarm_view_;
    // Rebuilt at each accessor call; `mutable` lets the const accessors refill them.
    mutable std::vector<_SysNotiInfo*> notice_view_;
    // mem_strdup copies, replaced and freed as each reply arrives.
    char* server_version_ = nullptr;
    // A packed record whose text members are mem_strdup copies owned here.
    _USER_INFO user_;
    char* server_time_ = nullptr;
    // Atomic because signed_in() and logout read it on caller threads while reply callbacks write
    // it.
    std::atomic<bool> signed_in_{false};
    // The shared reply document that most readers walk, and the description text get_describe
    // returns.
    reply_reader_t reader_;
    // placed_ holds the device ids named by the last group list, listed_ those named by the last
    // device list.
    std::set<int32_t> placed_, listed_;
    std::vector<ZRTransferServiceInfoEx> transfer_services_;
    // Only appended to, so it keeps every configuration any reply has delivered.
    std::vector<_ZRDeviceTransferConfig> transfer_configs_;
    // Const and default-constructed, so it is always empty.
    const std::vector<std::string> vas_info_;
};

// ----- facade -----

websvc_t::websvc_t() : impl_(std::make_shared<ServiceImpl>()) { impl_->bind_fault(); }
websvc_t::~websvc_t() = default;
// Returns the address of the impl's list, valid as long as this facade lives.
const std::vector<std::string>* websvc_t::vas_info_list() const { return &impl_->vas_info_; }

bool websvc_t::set_addr(const char* host, uint16_t port) { return impl_->transport_->set_addr(host, port); }
bool websvc_t::set_plat_info(const char* a, const char* b, const char* c) { return impl_->transport_->set_plat_info(a, b, c); }
void websvc_t::set_keep_time(uint32_t s) { impl_->transport_->set_keep_time(s); }
// The V2 operation name goes with the V2 reply handling, which chains user info on success.
void websvc_t::authenticate(const char* n, const char* p, bool_result cb) { impl_->authenticate("AuthenticateV2", n, p, std::move(cb), true); }
// The V1 operation name goes with the V1 reply handling.
void websvc_t::authenticate_v1(const char* n, const char* p, bool_result cb) { impl_->authenticate("Authenticate", n, p, std::move(cb), false); }
void websvc_t::get_user_info(bool_result cb) { impl_->get_user_info(std::move(cb)); }
void websvc_t::logout(bool_result cb) { impl_->logout(std::move(cb)); }
void websvc_t::get_server_time(bool_result cb) { impl_->get_server_time(std::move(cb)); }
void websvc_t::get_group_list(bool_result cb) { impl_->get_group_list(std::move(cb)); }
void websvc_t::get_device_list(bool_result cb) { impl_->get_device_list(std::move(cb)); }
void websvc_t::get_transfer_service_info_ex(bool_result cb) { impl_->get_transfer_service_info_ex(std::move(cb)); }
void websvc_t::get_device_transfer_config(int id, bool_result cb) { impl_->get_device_transfer_config(id, std::move(cb)); }

namespace {
// A null callback is allowed; the request is never sent.
void not_supported(const bool_result& cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
// Adapts a bool callback to the table's (code, value) shape: any non-zero value means true.
std::function<void(int, int)> as_bool(bool_result cb) {
    return [cb = std::move(cb)](int code, int value) {
        if (cb) cb(code, value != 0);
    };
}
// Adapts a code-only callback by dropping the value.
std::function<void(int, int)> as_code(code_result cb) {
    return [cb = std::move(cb)](int code, int) {
        if (cb) cb(code);
    };
}
}  // namespace

// The table gets the raw pointers for the envelope, which is built before call returns. The reply
// handler gets string copies, with null turned into empty, because it runs later.
void websvc_t::add_group(const char* name, const char* comment, int parent, bool_result cb) {
    impl_->call(op_id::add_group, {name, comment, parent}, as_bool(std::move(cb)),
                [n = std::string(name ? name : ""), c = std::string(comment ? comment : ""), parent](
                    ServiceImpl& s, unsigned int code, const char* body) { return s.on_add_group(code, body, n, c, parent); });
}
void websvc_t::bind_device(const char* sn, const char* pass, int_result cb) {
    impl_->call(op_id::bind_device, {sn, pass}, std::move(cb));
}
void websvc_t::change_device_group(int device_id, int group_id, bool_result cb) {
    impl_->call(op_id::change_device_group, {device_id, group_id}, as_bool(std::move(cb)));
}
void websvc_t::delete_group(int a, bool_result cb) {
    impl_->call(op_id::delete_group, {a}, as_bool(std::move(cb)));
}
void websvc_t::get_device_info(const char* id, device_t* node, bool_result cb) {
    // Only a device node can take a device record; group and channel nodes
    // are refused like a missing node.
    if (!id || !node || (node->type() != NODE_DEVICE && node->type() != NODE_CHANNEL_DEVICE)) {
        // Code 1 with false is reported for a null id, a null node or a non-device node, and
        // nothing is sent.
        if (cb) cb(1, false);
        return;
    }
    // The node is found again by its id when the reply arrives: a list rebuild
    // may have removed it meanwhile.
    const int32_t node_id = node->id();
    // Only the id is captured; the node pointer itself is never used after this point.
    impl_->call(op_id::get_device_info, {id}, as_bool(std::move(cb)),
                [node_id](ServiceImpl& s, unsigned int code, const char* body) { return s.on_device_info(code, body, node_id); });
}
void websvc_t::get_my_ip(bool_result cb) {
    impl_->call(op_id::get_my_ip, {}, as_bool(std::move(cb)));
}
void websvc_t::modify_group(const _ZRGroupInfo& group, bool_result cb) {
    // The group is read only while the envelope is built, so it may be a temporary of the
    // caller's.
    impl_->call(op_id::modify_group, {&group}, as_bool(std::move(cb)));
}
void websvc_t::move_group(int a, int b, bool_result cb) {
    impl_->call(op_id::move_group, {a, b}, as_bool(std::move(cb)));
}
void websvc_t::rename_device(int a, const char* b, bool_result cb) {
    impl_->call(op_id::rename_device, {a, b}, as_bool(std::move(cb)));
}
void websvc_t::unbind_device(int a, bool_result cb) {
    impl_->call(op_id::unbind_device, {a}, as_bool(std::move(cb)));
}
void websvc_t::register_user(const char* a, const char* b, bool_result cb) {
    impl_->call(op_id::register_user, {a, b}, as_bool(std::move(cb)));
}
void websvc_t::register_and_bind_user(const char* a, const char* b, const char* c, const char* d, bool_result cb) {
    impl_->call(op_id::register_and_bind_user, {a, b, c, d}, as_bool(std::move(cb)));
}
void websvc_t::modify_password(const char* a, const char* b, bool_result cb) {
    impl_->call(op_id::modify_password, {a, b}, as_bool(std::move(cb)));
}
void websvc_t::set_vas_detail_record(const char* a, const char* b, int c, int d, int e, int f, const char* g, const char* h, const char* i, bool_result cb) {
    impl_->call(op_id::set_vas_detail_record, {a, b, c, d, e, f, g, h, i}, as_bool(std::move(cb)));
}
void websvc_t::get_vas_detail_record(const char* a, const char* b, const char* c, int d, int e, int f, bool_result cb) {
    impl_->call(op_id::get_vas_detail_record, {a, b, c, d, e, f}, as_bool(std::move(cb)));
}
void websvc_t::get_vas_user_info(bool_result cb) {
    impl_->call(op_id::get_vas_user_info, {}, as_bool(std::move(cb)));
}
void websvc_t::authenticate_with_captcha(const char* a, const char* b, const char* c, bool_result cb) {
    impl_->call(op_id::authenticate_with_captcha, {a, b, c}, as_bool(std::move(cb)));
}
void websvc_t::request_2_step_captcha(const char* a, int b, bool_result cb) {
    impl_->call(op_id::request_2_step_captcha, {a, b}, as_bool(std::move(cb)));
}
void websvc_t::update_device_config_for_linkman_info(const char* a, const char* b, int c, const char* d, const char* e, const char* f, bool_result cb) {
    impl_->call(op_id::update_device_config_for_linkman_info, {a, b, c, d, e, f}, as_bool(std::move(cb)));
}
void websvc_t::save_token(const char* host, uint16_t port, const char* c, int d, const char* e, int f, int g, const char* h,
                          const char* i, const char* j, const char* k, const char* l, const char* m, int_result cb) {
    // The token address is set on the transport before the request is queued, so this request
    // already goes there.
    impl_->transport_->set_token_addr(host, port);
    // The port is widened to int because the argument list holds only int, text, bool, group and
    // share values.
    impl_->call(op_id::save_token, {host, static_cast<int>(port), c, d, e, f, g, h, i, j, k, l, m}, std::move(cb));
}
void websvc_t::user_exist(const char* a, code_result cb) {
    impl_->call(op_id::user_exist, {a}, as_code(std::move(cb)));
}
void websvc_t::register_user_with_mobile(const char* a, const char* b, const char* c, const char* d, code_result cb) {
    impl_->call(op_id::register_user_with_mobile, {a, b, c, d}, as_code(std::move(cb)));
}
void websvc_t::register_user_with_email(const char* a, const char* b, const char* c, code_result cb) {
    impl_->call(op_id::register_user_with_email, {a, b, c}, as_code(std::move(cb)));
}
void websvc_t::request_mobile_captcha(const char* a, const char* b, code_result cb) {
    impl_->call(op_id::request_mobile_captcha, {a, b}, as_code(std::move(cb)));
}
void websvc_t::request_mobile_auth_code(const char* a, const char* b, code_result cb) {
    impl_->call(op_id::request_mobile_auth_code, {a, b}, as_code(std::move(cb)));
}
void websvc_t::reset_password_by_email(const char* a, const char* b, code_result cb) {
    impl_->call(op_id::reset_password_by_email, {a, b}, as_code(std::move(cb)));
}
void websvc_t::reset_password_by_mobile(const char* a, const char* b, const char* c, const char* d, code_result cb) {
    impl_->call(op_id::reset_password_by_mobile, {a, b, c, d}, as_code(std::move(cb)));
}
void websvc_t::set_privacy(const char* a, int b, bool_result cb) {
    impl_->call(op_id::set_privacy, {a, b}, as_bool(std::move(cb)));
}
void websvc_t::get_privacy(const char* a, int_result cb) {
    impl_->call(op_id::get_privacy, {a}, std::move(cb));
}
void websvc_t::get_session_left_time(int_result cb) {
    impl_->call(op_id::get_session_left_time, {}, std::move(cb));
}
void websvc_t::get_server_version(bool_result cb) {
    impl_->call(op_id::get_server_version, {}, as_bool(std::move(cb)));
}
void websvc_t::get_alarm_history(const char* a, const char* b, int c, bool_result cb) {
    // Results go into the reused alarm-history records, read through the list and count accessors.
    impl_->call(op_id::get_alarm_history, {a, b, c}, as_bool(std::move(cb)),
                [](ServiceImpl& s, unsigned int code, const char* body) { return s.on_alarm_history(code, body); });
}
void websvc_t::get_alarm_history_unread_count(int_result cb) {
    impl_->call(op_id::get_alarm_history_unread_count, {}, std::move(cb));
}
void websvc_t::mark_alarm_history_all_read(int_result cb) {
    impl_->call(op_id::mark_alarm_history_all_read, {}, std::move(cb));
}
void websvc_t::mark_alarm_history_read(const char* a, int_result cb) {
    impl_->call(op_id::mark_alarm_history_read, {a}, std::move(cb));
}
void websvc_t::get_system_notification_info(const char* a, const char* b, bool_result cb) {
    // Results go into the reused notice records.
    impl_->call(op_id::get_system_notification_info, {a, b}, as_bool(std::move(cb)),
                [](ServiceImpl& s, unsigned int code, const char* body) { return s.on_notices(code, body); });
}
void websvc_t::register_user_by_mobile(const char* a, const char* b, const char* c, const char* d, int_result cb) {
    impl_->call(op_id::register_user_by_mobile, {a, b, c, d}, std::move(cb));
}
void websvc_t::nick_name_exists(const char* a, bool_result cb) {
    impl_->call(op_id::nick_name_exists, {a}, as_bool(std::move(cb)));
}
void websvc_t::upgrade_user_name(const char* a, const char* b, int_result cb) {
    impl_->call(op_id::upgrade_user_name, {a, b}, std::move(cb));
}
void websvc_t::get_share_device(int a, const char* b, bool c, bool_result cb) {
    // Results replace the shared device list completely.
    impl_->call(op_id::get_share_device, {a, b, c}, as_bool(std::move(cb)),
                [](ServiceImpl& s, unsigned int code, const char* body) { return s.on_shared_devices(code, body); });
}
void websvc_t::cancel_device_share(const char* a, code_result cb) {
    impl_->call(op_id::cancel_device_share, {a}, as_code(std::move(cb)));
}
void websvc_t::update_device_share(void* shares, int count, code_result cb) {
    // The caller's array is read only while the envelope is built.
    impl_->call(op_id::update_device_share, {share_array{shares, count}}, as_code(std::move(cb)));
}
void websvc_t::set_device_share(void* shares, int count, code_result cb) {
    impl_->call(op_id::set_device_share, {share_array{shares, count}}, as_code(std::move(cb)));
}
void websvc_t::get_device_share_state_by_id(const char* a, int_result cb) {
    impl_->call(op_id::get_device_share_state_by_id, {a}, std::move(cb));
}
void websvc_t::feedback(const char* a, const char* b, const char* c, code_result cb) {
    impl_->call(op_id::feedback, {a, b, c}, as_code(std::move(cb)));
}
void websvc_t::get_alarm(const char* aid, alarm_result cb) {
    // The record travels from the reader to the callback in the binding.
    auto record = std::make_shared<_AlarmInfo>();
    impl_->call(
        op_id::get_alarm, {aid},
        [record, cb = std::move(cb)](int code, int) {
            // The own reader fills the record before `done` runs, because the reply callback calls
            // it first.
            if (cb) cb(code, *record);
        },
        [record](ServiceImpl& s, unsigned int code, const char* body) { return s.on_alarm(code, body, *record); });
}
void websvc_t::delete_alarm_history(const char* a, code_result cb) {
    impl_->call(op_id::delete_alarm_history, {a}, as_code(std::move(cb)));
}
void websvc_t::common_command(const char* op, const char* body, raw_result cb) {
    // The caller's own request text, sent as it is; the reply comes back as
    // a kit-allocated copy the receiver frees with mem_free.
    auto impl = impl_;
    // Sent as it is, bypassing call() and readable(); on_raw_reply alone decides whether the reply
    // is usable.
    impl_->transport_->send_message(
        op ? op : "", body ? body : "",
        [impl, cb = std::move(cb)](unsigned int code, const char* text) {
            bool ok = false;
            // Capturing `impl` keeps the impl alive until the reply has been read.
            auto [copy, n] = impl->reader_.on_raw_reply(code, text, &ok);
            if (!cb) return;
            // A failed reply reaches the callback as a null pointer with length 0.
            if (!ok) return cb(nullptr, 0);
            cb(mem_strdup(copy.c_str()), n);
        },
        MSG_TYPE_CLIENT);
}
void websvc_t::authenticate_by_admin(const char* name, const char* pass, bool_result cb) {
    // A new sign-in never carries the cookie of an earlier session.
    impl_->transport_->clear_cookies();
    // The reply handler also sets the session's signed-in flag.
    impl_->call(op_id::authenticate_by_admin, {name, pass}, as_bool(std::move(cb)),
                [](ServiceImpl& s, unsigned int code, const char* body) { return s.on_admin_signin(code, body); });
}
void websvc_t::register_user_by_admin(const char* a, const char* b, int_result cb) {
    impl_->call(op_id::register_user_by_admin, {a, b}, std::move(cb));
}
void websvc_t::delete_user_by_admin(const char* a, int_result cb) {
    impl_->call(op_id::delete_user_by_admin, {a}, std::move(cb));
}
void websvc_t::reset_user_password_by_admin(const char* a, int_result cb) {
    impl_->call(op_id::reset_user_password_by_admin, {a}, std::move(cb));
}
void websvc_t::bind_device_to_user_by_admin(const char* a, const char* b, const char* c, int_result cb) {
    impl_->call(op_id::bind_device_to_user_by_admin, {a, b, c}, std::move(cb));
}
void websvc_t::unbind_device_from_user_by_admin(const char* a, const char* b, int_result cb) {
    impl_->call(op_id::unbind_device_from_user_by_admin, {a, b}, std::move(cb));
}
void websvc_t::get_device_by_sn_admin(const char* sn, admin_device_result cb) {
    auto record = std::make_shared<_ZRNetAlarmDeviceInfo>();
    impl_->call(
        op_id::get_device_by_sn_admin, {sn},
        [record, cb = std::move(cb)](int code, int) {
            // As in get_alarm, the static reader fills the shared record before this runs.
            if (cb) cb(code, *record);
        },
        [record](ServiceImpl&, unsigned int code, const char* body) { return ServiceImpl::on_admin_device(code, body, *record); });
}
// Each unsupported request reports err_not_supported with false and sends nothing.
void websvc_t::get_dispatch_alarm(const char*, unsigned long long, bool_result cb) { not_supported(cb); }
void websvc_t::get_history_alarm(const char*, int, int, int, const char*, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::handle_alarm(int, int, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::get_alarm_handled_history(int, const char*, const char*, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::get_transfer_service_info(device_t*, bool_result cb) { not_supported(cb); }
void websvc_t::get_disposing_alarm(const char*, const char*, int, bool_result cb) { not_supported(cb); }
void websvc_t::update_handled_alarm(const char*, int, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::get_sms_alarm_detail_bill(const char*, const char*, int, const char*, int, int, int, bool_result cb) { not_supported(cb); }

// Accessors return pointers into live impl state; what they point at changes as later replies are
// read.
const _USER_INFO* websvc_t::user_info() const { return &impl_->user_; }
const char* websvc_t::server_time() const { return impl_->server_time_; }
const char* websvc_t::server_version() const { return impl_->server_version_; }
const unsigned char* websvc_t::vas_user_info() const { return impl_->vas_user_; }
// The view is rebuilt at every call and stays valid until the next call. It can hold more records
// than get_alarm_history_count reports.
_AlarmHistoryInfo* const* websvc_t::get_alarm_history_list() const {
    impl_->alarm_view_.clear();
    for (auto& r : impl_->alarm_history_) impl_->alarm_view_.push_back(r.get());
    return impl_->alarm_view_.data();
}
int32_t websvc_t::get_alarm_history_count() const { return impl_->alarm_history_count_; }
// Same reuse rule as the alarm view: the records past the count are left from earlier replies.
_SysNotiInfo* const* websvc_t::get_sys_noti_info_list() const {
    impl_->notice_view_.clear();
    for (auto& r : impl_->notices_) impl_->notice_view_.push_back(r.get());
    return impl_->notice_view_.data();
}
int32_t websvc_t::get_sys_noti_info_count() const { return impl_->notice_count_; }
const std::vector<_DeviceInfoNew*>* websvc_t::device_info_new_list() const { return &impl_->shared_devices_; }
// The pointer belongs to the reader's description and changes at the next stored Description.
const char* websvc_t::get_describe() const { return impl_->reader_.describe().c_str(); }
std::shared_ptr<device_manager_t> websvc_t::get_tree() const { return impl_->tree_; }
const std::vector<ZRTransferServiceInfoEx>* websvc_t::transfer_info_list() const { return &impl_->transfer_services_; }
// Atomic read, valid on any thread.
bool websvc_t::signed_in() const { return impl_->signed_in_.load(); }
std::shared_ptr<ServerImpl> websvc_t::transport() const { return impl_->transport_; }

// ----- message server -----

server_t::server_t() : transport_(ServerImpl::create()) {}
server_t::~server_t() = default;
// server_t owns a transport of its own, separate from any websvc_t session.
bool server_t::set_addr(const char* host, uint16_t port) { return transport_->set_addr(host, port); }
void server_t::cancel() { transport_->cancel(); }
void server_t::set_keep_time(uint32_t s) { transport_->set_keep_time(s); }
// Null operation or body texts are sent as empty strings.
void server_t::send_message(const char* op, const char* body, message_result cb) {
    transport_->send_message(
        op ? op : "", body ? body : "",
        [cb = std::move(cb)](unsigned int code, const char* reply) {
            if (!cb) return;
            // A callback without a strand is called right away on the transport's thread.
            const strand_r own = cb.get_strand();
            if (!own) return cb.i_call(code, reply);
            // The transport's text dies with this call: the queued call
            // carries its own copy.
            std::optional<std::string> copy;
            if (reply) copy.emplace(reply);
            // The copy is moved into the queued call, and a null reply stays null.
            bas::detail::post_direct(own, [cb, code, copy = std::move(copy)] { cb.i_call(code, copy ? copy->c_str() : nullptr); });
        },
        MSG_TYPE_CLIENT);
}

}  // namespace websvc
