#include "videokit_websvc/websvc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "videokit_runtime/object.h"
#include "videokit_runtime/timer.h"
#include "videokit_websvc/soap.h"

namespace websvc {

namespace {


// Reads child `name` of the current element: false when absent.
bool child_text(CXml& x, const char* name, std::string& out, bool* has_text = nullptr) {
    if (!x.first_child(name)) return false;
    bool has = false;
    out = text_of(x, &has);
    if (has_text) *has_text = has;
    x.get_parent();
    return true;
}

bool child_int(CXml& x, const char* name, int def, int& out) {
    if (!x.first_child(name)) return false;
    out = x.get_int(def);
    x.get_parent();
    return true;
}

uint64_t to_seconds(const char* text) { return text ? times_r::string2time(text) : 0; }

}  // namespace

int channel_kind(const std::string& channel) {
    const size_t comma = channel.find(',');
    return comma != std::string::npos && comma > 0 ? NODE_CHANNEL_DEVICE : NODE_DEVICE;
}

std::vector<channel_entry> parse_channels(const std::string& channel) {
    std::vector<channel_entry> out;
    size_t start = 0;
    while (start <= channel.size()) {
        size_t end = channel.find(',', start);
        if (end == std::string::npos) end = channel.size();
        const std::string piece = channel.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const size_t colon = piece.find(':');
        const std::string index_text = piece.substr(0, colon);
        std::string name;
        if (colon != std::string::npos)
            for (char c : piece.substr(colon + 1))
                if (c != ':') name += c;
        // Decimal value like atoi, refused beyond the 4-digit positions.
        size_t i = 0;
        while (i < index_text.size() && (index_text[i] == ' ' || index_text[i] == '\t')) ++i;
        bool negative = false;
        if (i < index_text.size() && (index_text[i] == '-' || index_text[i] == '+')) negative = index_text[i++] == '-';
        long value = 0;
        bool too_big = false;
        for (; i < index_text.size() && index_text[i] >= '0' && index_text[i] <= '9'; ++i) {
            value = value * 10 + (index_text[i] - '0');
            if (value > 9999) {
                too_big = true;
                break;
            }
        }
        if (too_big || (negative && value != 0)) continue;
        out.push_back({static_cast<int>(value), std::move(name)});
    }
    return out;
}

class ServiceImpl : public std::enable_shared_from_this<ServiceImpl> {
public:
    ServiceImpl() : transport_(ServerImpl::create()), tree_(std::make_shared<device_manager_t>()) { std::memset(&user_, 0, sizeof user_); }

    ~ServiceImpl() {
        kit::mem_free(server_time_);
        free_user_texts();
    }

    void bind_fault() {
        std::weak_ptr<ServiceImpl> weak = weak_from_this();
        transport_->set_fault_callback([weak](int code, const char* text) {
            if (auto s = weak.lock()) s->reader_.on_fault(code, text);
        });
    }

    // Sends `op` with the envelope `doc` on the client service; `read` gets (code, body).
    void send(const char* op, CXml& doc, std::function<void(ServiceImpl&, unsigned int, const char*)> read) {
        auto self = shared_from_this();
        transport_->send_message(op, print_document(doc),
                                 [self, read = std::move(read)](unsigned int code, const char* body) { read(*self, code, body); },
                                 MSG_TYPE_CLIENT);
    }

    void send_empty(const char* op, std::function<void(ServiceImpl&, unsigned int, const char*)> read) {
        CXml doc;
        write_envelope(op, doc, 0);
        send(op, doc, std::move(read));
    }

    // ----- sign-in and session -----

    void authenticate(const char* op, const char* name, const char* pass, bool_result cb, bool v2) {
        CXml doc;
        write_envelope(op, doc, 0);
        add_child(doc, "name", name);
        add_child(doc, "pass", pass);
        transport_->clear_cookies();
        send(op, doc, [cb = std::move(cb), v2](ServiceImpl& s, unsigned int code, const char* body) {
            v2 ? s.on_authenticate_v2(code, body, cb) : s.on_authenticate_v1(code, body, cb);
        });
    }

    void on_authenticate_v2(unsigned int code, const char* body, const bool_result& cb) {
        if (code == err_refused) return cb(err_signin_http, false);
        if (code != 0) return cb(static_cast<int>(code), false);
        if (!reader_.walk_unnamed(body)) {
            signed_in_ = false;
            return cb(static_cast<int>(err_unreadable), false);
        }
        CXml& x = reader_.doc();
        int value = 0;
        child_int(x, "Code", -1, value);
        if (value == 1) {
            signed_in_ = true;
            return get_user_info(cb);
        }
        signed_in_ = value == 14;
        std::string d;
        bool has = false;
        if (child_text(x, "Description", d, &has) && has) reader_.set_describe(d);
        cb(value, signed_in_);
    }

    void on_authenticate_v1(unsigned int code, const char* body, const bool_result& cb) {
        if (code == err_refused) return cb(err_signin_http, false);
        if (code != 0) return cb(static_cast<int>(code), false);
        if (!reader_.walk_unnamed(body)) {
            signed_in_ = false;
            return cb(0, false);
        }
        if (reader_.doc().get_int(0) == 0) {
            signed_in_ = true;
            return get_user_info(cb);
        }
        signed_in_ = false;
        cb(0, false);
    }

    void get_user_info(bool_result cb) {
        send_empty("GetUserInfo", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            s.on_user_info(code, body, cb);
        });
    }

    // The record is packed: its text fields are reached by offset and memcpy.
    void set_user_text(size_t offset, const char* text) {
        void* at = reinterpret_cast<char*>(&user_) + offset;
        char* old = nullptr;
        std::memcpy(&old, at, sizeof old);
        kit::mem_free(old);
        char* copy = text ? kit::mem_strdup(text) : nullptr;
        std::memcpy(at, &copy, sizeof copy);
    }

    void free_user_texts() {
        for (size_t off : {offsetof(_USER_INFO, Name), offsetof(_USER_INFO, NickName), offsetof(_USER_INFO, Tel),
                           offsetof(_USER_INFO, Mobile), offsetof(_USER_INFO, Address), offsetof(_USER_INFO, RegDate),
                           offsetof(_USER_INFO, LastLoginDate), offsetof(_USER_INFO, Email), offsetof(_USER_INFO, Role1),
                           offsetof(_USER_INFO, Role2)})
            set_user_text(off, nullptr);
    }

    void on_user_info(unsigned int code, const char* body, const bool_result& cb) {
        if (code != 0) return cb(static_cast<int>(code), false);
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
            set_user_text(offset, nullptr);
            std::string s;
            bool has = false;
            if (child_text(x, name, s, &has) && has) set_user_text(offset, s.c_str());
        }
        user_.EmailValid = 0;
        if (child_int(x, "EmailValid", 0, v)) user_.EmailValid = v != 0;
        user_.Actor = -1;
        if (child_int(x, "Actor", -1, v)) user_.Actor = v;
        if (x.first_child("Roles")) {
            if (x.first_child("string")) {
                bool has = false;
                std::string s = text_of(x, &has);
                set_user_text(offsetof(_USER_INFO, Role1), has ? s.c_str() : nullptr);
                if (x.next_sibling("string")) {
                    s = text_of(x, &has);
                    set_user_text(offsetof(_USER_INFO, Role2), has ? s.c_str() : nullptr);
                }
                x.get_parent();
            }
            x.get_parent();
        }
        user_.UseAlarmService = 0;
        if (child_int(x, "UseAlarmService", 0, v)) user_.UseAlarmService = v != 0;
        user_.UseTransferService = 0;
        if (child_int(x, "UseTransferService", 0, v)) user_.UseTransferService = v;
        cb(0, true);
    }

    void logout(bool_result cb) {
        // Read on the caller's thread: the flag changes only in replies, which
        // callers wait for before they sign out.
        if (!signed_in_.load()) return cb(static_cast<int>(err_not_signed_in), false);
        send_empty("Logout", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            if (code != 0) return cb(static_cast<int>(code), false);
            if (!s.reader_.walk_unnamed(body)) {
                s.signed_in_ = false;
                return cb(static_cast<int>(err_unreadable), false);
            }
            CXml& x = s.reader_.doc();
            int value = 0;
            child_int(x, "Code", -1, value);
            s.signed_in_ = false;
            if (value == 1) return cb(0, true);
            std::string d;
            bool has = false;
            if (child_text(x, "Description", d, &has) && has) s.reader_.set_describe(d);
            cb(value, false);
        });
    }

    void get_server_time(bool_result cb) {
        send_empty("GetTime", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
            if (code != 0) {
                if (cb) cb(static_cast<int>(code), false);
                return;
            }
            if (s.reader_.walk_named(body, "GetTime") != 3) {
                if (cb) cb(static_cast<int>(err_unreadable), false);
                return;
            }
            bool has = false;
            std::string t = text_of(s.reader_.doc(), &has);
            kit::mem_free(s.server_time_);
            s.server_time_ = has && !t.empty() ? kit::mem_strdup(t.c_str()) : nullptr;
            if (cb) cb(0, true);
        });
    }

    // ----- lists -----

    void get_group_list(bool_result cb) {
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

    void update_group_node(int parent_id, int id, const std::string* name, const std::string* comment) {
        if (id <= 0) return;
        device_t* node = tree_->find_group_by_id(id);
        if (!node) {
            device_t* parent = tree_->find_group_by_id(parent_id);
            if (!parent) return;
            node = tree_->get_node(id, NODE_GROUP);
            if (!node) return;
            parent->append_child(node);
        }
        _GROUP_NODE_DATA g{name ? const_cast<char*>(name->c_str()) : nullptr, comment ? const_cast<char*>(comment->c_str()) : nullptr};
        _NODE_INFO info{id, NODE_GROUP, &g, nullptr};
        node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
    }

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
        placed_.insert(device_id);
    }

    void on_group_list(unsigned int code, const char* body, const bool_result& cb) {
        placed_.clear();
        if (code != 0) return cb(static_cast<int>(code), false);
        CXml& x = reader_.doc();
        int n = 0;
        bool at_entry = false;
        if (reader_.walk_named(body, "GetGroupList") == 3) {
            n = x.child_count();
            at_entry = x.first_child("GroupInfo");
        }
        std::vector<int32_t> ids;
        tree_->lock();
        for (int i = 0; i < n && at_entry; ++i) {
            int id = 0, parent = 0;
            child_int(x, "ID", 0, id);
            std::string name, comment;
            bool has_name = false, has_comment = false;
            child_text(x, "Name", name, &has_name);
            child_text(x, "Comment", comment, &has_comment);
            child_int(x, "ParentID", 0, parent);
            if (id > 0) ids.push_back(id);
            update_group_node(parent, id, has_name ? &name : nullptr, has_comment ? &comment : nullptr);
            if (x.first_child("Devices")) {
                const int count = x.child_count();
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
            at_entry = x.next_sibling(nullptr);
        }
        if (n > 0 && !ids.empty()) tree_->clear_invalid_group(ids.data(), static_cast<int32_t>(ids.size()));
        tree_->unlock();
        get_device_list(cb);
    }

    void on_device_list(unsigned int code, const char* body, const bool_result& cb) {
        listed_.clear();
        if (code != 0) return cb(static_cast<int>(code), false);
        const uint64_t now = to_seconds(server_time_);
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
            if (node->type() != NODE_DEVICE && node->type() != NODE_CHANNEL_DEVICE) continue;
            _DEVICE_NODE_DATA d{};
            d.UseTransferService = user_.UseTransferService;
            std::string texts[17];
            bool has[17] = {};
            static const char* const names[] = {"GuId", "SN", "Name", "URI", "EthernetURI", "LastUpdate", "Channel",
                                                "LoginKey", "PowerValue", "Screenshot", "Software", "Description"};
            static const size_t fields[] = {
                offsetof(_DEVICE_NODE_DATA, GuId),       offsetof(_DEVICE_NODE_DATA, SN),
                offsetof(_DEVICE_NODE_DATA, Name),       offsetof(_DEVICE_NODE_DATA, URI),
                offsetof(_DEVICE_NODE_DATA, EthernetURI), offsetof(_DEVICE_NODE_DATA, LastUpdate),
                offsetof(_DEVICE_NODE_DATA, Channel),    offsetof(_DEVICE_NODE_DATA, LoginKey),
                offsetof(_DEVICE_NODE_DATA, PowerValue), offsetof(_DEVICE_NODE_DATA, Screenshot),
                offsetof(_DEVICE_NODE_DATA, Software),   offsetof(_DEVICE_NODE_DATA, Description)};
            for (int k = 0; k < 12; ++k) {
                if (child_text(x, names[k], texts[k], &has[k]) && has[k]) {
                    // Borrowed for the copy below; the node duplicates it.
                    const char* p = texts[k].c_str();
                    std::memcpy(reinterpret_cast<char*>(&d) + fields[k], &p, sizeof p);
                }
            }
            if (now != 0 && has[5]) {
                const uint64_t t = to_seconds(texts[5].c_str());
                online = (now - t) < 900 || now < t;
                node->set_online(online);
            }
            int v = 0;
            if (child_int(x, "MediaType", -1, v)) d.MediaType = v;
            if (child_int(x, "Share", -1, v)) d.Share = v;
            if (child_int(x, "OpenPrivacy", -1, v)) d.OpenPrivacy = v;
            if (child_int(x, "Upgrade", -1, v)) d.Upgrade = v;
            const std::string channel = has[6] ? texts[6] : std::string();
            const int kind = channel_kind(channel);
            _NODE_INFO info{id, kind, &d, nullptr};
            node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
            if (has[1]) tree_->update_sn(node, texts[1].c_str());
            if (kind == NODE_CHANNEL_DEVICE && node->type() == NODE_CHANNEL_DEVICE) {
                node->clear_children_list();
                for (const channel_entry& c : parse_channels(channel)) {
                    device_t* ch = node->get_channel(static_cast<uint32_t>(c.index));
                    if (!ch) continue;
                    ch->set_online(online);
                    _CHANNEL_NODE_DATA cd{c.index, const_cast<char*>(c.name.c_str())};
                    _NODE_INFO ci{id, NODE_CHANNEL, &cd, nullptr};
                    ch->set_device_config(DEVICE_CMD_RECORD, &ci, sizeof ci);
                }
            } else if (node->type() == NODE_DEVICE) {
                node->clear_children_list();
            }
        }
        // Devices a group named but the device list does not.
        if (!placed_.empty() && !listed_.empty()) {
            for (int id : listed_) placed_.erase(id);
            for (int id : placed_) tree_->delete_node(id);
        }
        tree_->clear_invalid_device(ids.empty() ? nullptr : ids.data(), static_cast<int32_t>(ids.size()));
        tree_->unlock();
        cb(0, true);
    }

    // ----- transfer -----

    void get_transfer_service_info_ex(bool_result cb) {
        send_empty("GetTransferServiceInfoEx", [cb = std::move(cb)](ServiceImpl& s, unsigned int code, const char* body) {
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
                if (has_id) s.transfer_services_.push_back(std::move(e));
            }
            s.get_device_transfer_config(-1, cb);
        });
    }

    void get_device_transfer_config(int device_id, bool_result cb) {
        CXml doc;
        write_envelope("GetDeviceTransferConfig", doc, 0);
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
                if (has_service) s.transfer_configs_.push_back(std::move(c));
            }
            cb(0, s.apply_transfer_configs());
        });
    }

    // Applies every kept configuration, latest last; one naming a device that
    // is not in the tree is skipped (the result is then false).
    bool apply_transfer_configs() {
        bool all = true;
        for (const _ZRDeviceTransferConfig& c : transfer_configs_) {
            if (placed_.count(c.DeviceID)) continue;
            device_t* node = c.DeviceID > 0 ? tree_->find_device_by_id(c.DeviceID) : nullptr;
            if (!node) {
                all = false;
                continue;
            }
            void* out = nullptr;
            int size = 0;
            node->get_device_config(DEVICE_CMD_RECORD, &out, &size);
            auto* info = static_cast<_NODE_INFO*>(out);
            if (!info || !info->data || (info->type != NODE_DEVICE && info->type != NODE_CHANNEL_DEVICE)) continue;
            static_cast<_DEVICE_NODE_DATA*>(info->data)->UseTransferService = c.UseTransferService;
            for (const ZRTransferServiceInfoEx& e : transfer_services_) {
                if (e.TransferServiceID != c.ServiceID) continue;
                _TRANSFER_NODE_DATA t{e.has_nat1 ? const_cast<char*>(e.NATServerIP1.c_str()) : nullptr, e.NATServerPort1,
                                      e.has_nat2 ? const_cast<char*>(e.NATServerIP2.c_str()) : nullptr, e.NATServerPort2,
                                      e.has_relay ? const_cast<char*>(e.RelayServerIP.c_str()) : nullptr, e.RelayServerPort};
                _NODE_INFO ti{c.DeviceID, info->type, nullptr, &t};
                node->set_device_config(DEVICE_CMD_TRANSFER, &ti, sizeof ti);
                break;
            }
        }
        return all;
    }

    std::shared_ptr<ServerImpl> transport_;
    std::shared_ptr<device_manager_t> tree_;
    _USER_INFO user_;
    char* server_time_ = nullptr;
    std::atomic<bool> signed_in_{false};
    reply_reader_t reader_;
    std::set<int32_t> placed_, listed_;
    std::vector<ZRTransferServiceInfoEx> transfer_services_;
    std::vector<_ZRDeviceTransferConfig> transfer_configs_;
};

// ----- facade -----

websvc_t::websvc_t() : impl_(std::make_shared<ServiceImpl>()) { impl_->bind_fault(); }
websvc_t::~websvc_t() = default;

bool websvc_t::set_addr(const char* host, uint16_t port) { return impl_->transport_->set_addr(host, port); }
bool websvc_t::set_plat_info(const char* a, const char* b, const char* c) { return impl_->transport_->set_plat_info(a, b, c); }
void websvc_t::set_keep_time(uint32_t s) { impl_->transport_->set_keep_time(s); }
void websvc_t::authenticate(const char* n, const char* p, bool_result cb) { impl_->authenticate("AuthenticateV2", n, p, std::move(cb), true); }
void websvc_t::authenticate_v1(const char* n, const char* p, bool_result cb) { impl_->authenticate("Authenticate", n, p, std::move(cb), false); }
void websvc_t::get_user_info(bool_result cb) { impl_->get_user_info(std::move(cb)); }
void websvc_t::logout(bool_result cb) { impl_->logout(std::move(cb)); }
void websvc_t::get_server_time(bool_result cb) { impl_->get_server_time(std::move(cb)); }
void websvc_t::get_group_list(bool_result cb) { impl_->get_group_list(std::move(cb)); }
void websvc_t::get_device_list(bool_result cb) { impl_->get_device_list(std::move(cb)); }
void websvc_t::get_transfer_service_info_ex(bool_result cb) { impl_->get_transfer_service_info_ex(std::move(cb)); }
void websvc_t::get_device_transfer_config(int id, bool_result cb) { impl_->get_device_transfer_config(id, std::move(cb)); }

namespace {
void not_supported(const bool_result& cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
}  // namespace

void websvc_t::add_group(const char*, const char*, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::bind_device(const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::change_device_group(int, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::delete_group(int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_device_info(const char*, device_t*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_my_ip(bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::modify_group(const _ZRGroupInfo&, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::move_group(int, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::rename_device(int, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::unbind_device(int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::register_user(const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::register_and_bind_user(const char*, const char*, const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::modify_password(const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::set_vas_detail_record(const char*, const char*, int, int, int, int, const char*, const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_vas_detail_record(const char*, const char*, const char*, int, int, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_vas_user_info(bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::authenticate_with_captcha(const char*, const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::request_2_step_captcha(const char*, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::update_device_config_for_linkman_info(const char*, const char*, int, const char*, const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::save_token(const char*, uint16_t, const char*, int, const char*, int, int, const char*, const char*, const char*, const char*, const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::user_exist(const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::register_user_with_mobile(const char*, const char*, const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::register_user_with_email(const char*, const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::request_mobile_captcha(const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::request_mobile_auth_code(const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::reset_password_by_email(const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::reset_password_by_mobile(const char*, const char*, const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::set_privacy(const char*, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_privacy(const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::get_session_left_time(int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::get_server_version(bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_alarm_history(const char*, const char*, int, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::get_alarm_history_unread_count(int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::mark_alarm_history_all_read(int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::mark_alarm_history_read(const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::get_system_notification_info(const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::register_user_by_mobile(const char*, const char*, const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::nick_name_exists(const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::upgrade_user_name(const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::get_share_device(int, const char*, bool, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::cancel_device_share(const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::update_device_share(void*, int, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::set_device_share(void*, int, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::get_device_share_state_by_id(const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::feedback(const char*, const char*, const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::delete_alarm_history(const char*, code_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported));
}
void websvc_t::common_command(const char*, const char*, raw_result cb) {
    if (cb) cb(nullptr, 0);
}
void websvc_t::authenticate_by_admin(const char*, const char*, bool_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), false);
}
void websvc_t::register_user_by_admin(const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::delete_user_by_admin(const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::reset_user_password_by_admin(const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::bind_device_to_user_by_admin(const char*, const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::unbind_device_from_user_by_admin(const char*, const char*, int_result cb) {
    if (cb) cb(static_cast<int>(err_not_supported), -1);
}
void websvc_t::get_dispatch_alarm(const char*, unsigned long long, bool_result cb) { not_supported(cb); }
void websvc_t::get_history_alarm(const char*, int, int, int, const char*, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::handle_alarm(int, int, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::get_alarm_handled_history(int, const char*, const char*, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::get_transfer_service_info(device_t*, bool_result cb) { not_supported(cb); }
void websvc_t::get_disposing_alarm(const char*, const char*, int, bool_result cb) { not_supported(cb); }
void websvc_t::update_handled_alarm(const char*, int, const char*, bool_result cb) { not_supported(cb); }
void websvc_t::get_sms_alarm_detail_bill(const char*, const char*, int, const char*, int, int, int, bool_result cb) { not_supported(cb); }

const _USER_INFO* websvc_t::user_info() const { return &impl_->user_; }
const char* websvc_t::server_time() const { return impl_->server_time_; }
const char* websvc_t::get_describe() const { return impl_->reader_.describe().c_str(); }
std::shared_ptr<device_manager_t> websvc_t::get_tree() const { return impl_->tree_; }
const std::vector<ZRTransferServiceInfoEx>* websvc_t::transfer_info_list() const { return &impl_->transfer_services_; }
bool websvc_t::signed_in() const { return impl_->signed_in_.load(); }
std::shared_ptr<ServerImpl> websvc_t::transport() const { return impl_->transport_; }

// ----- message server -----

server_t::server_t() : transport_(ServerImpl::create()) {}
server_t::~server_t() = default;
bool server_t::set_addr(const char* host, uint16_t port) { return transport_->set_addr(host, port); }
void server_t::cancel() { transport_->cancel(); }
void server_t::set_keep_time(uint32_t s) { transport_->set_keep_time(s); }
void server_t::send_message(const char* op, const char* body, reply_callback cb) {
    transport_->send_message(op ? op : "", body ? body : "", std::move(cb), MSG_TYPE_CLIENT);
}

}  // namespace websvc
