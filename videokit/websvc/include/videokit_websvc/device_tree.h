// The device tree: groups that nest, devices in groups or under the root,
// and the channels of multi-channel devices, with id and serial-number
// indexes and per-node device counts.
//
// Node records cross to the C interface as raw memory, so their layout is
// fixed (4-byte packing, 8-byte pointers). Writers hold the manager's lock;
// the tree owns every node it made and frees it when it leaves the tree, at
// which point it also leaves every index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "videokit_runtime/object.h"

namespace websvc {

enum _NODE_TYPE : int32_t {
    NODE_PLACEHOLDER = 0,
    NODE_DEVICE = 1,          // single channel
    NODE_CHANNEL_DEVICE = 2,  // with a channel list
    NODE_GROUP = 3,
    NODE_CHANNEL = 4,
};

#pragma pack(push, 4)
struct _NODE_INFO {
    int32_t id;
    int32_t type;
    void* data;
    void* extra;
};

struct _DEVICE_NODE_DATA {
    char* GuId;
    char* URI;
    char* SN;
    char* LoginKey;
    int32_t UseTransferService;
    char* Name;
    char* Reserved1;
    char* LastUpdate;
    int32_t MediaType;
    char* Channel;
    char* EthernetURI;
    char* Reserved2;
    char* Reserved3;
    char* Reserved4;
    char* Reserved5;
    char* PowerValue;
    int32_t OpenPrivacy;
    int32_t Share;
    char* Screenshot;
    char* Software;
    int32_t Upgrade;
    char* Description;
};

struct _GROUP_NODE_DATA {
    char* Name;
    char* Comment;
};

struct _CHANNEL_NODE_DATA {
    int32_t Index;
    char* Name;
};

struct _TRANSFER_NODE_DATA {
    char* NATServerIP1;
    int32_t NATServerPort1;
    char* NATServerIP2;
    int32_t NATServerPort2;
    char* RelayServerIP;
    int32_t RelayServerPort;
};
#pragma pack(pop)

static_assert(sizeof(_NODE_INFO) == 24 && offsetof(_NODE_INFO, type) == 4 && offsetof(_NODE_INFO, data) == 8 &&
              offsetof(_NODE_INFO, extra) == 16);
static_assert(sizeof(_DEVICE_NODE_DATA) == 156);
static_assert(offsetof(_DEVICE_NODE_DATA, URI) == 8 && offsetof(_DEVICE_NODE_DATA, SN) == 16 &&
              offsetof(_DEVICE_NODE_DATA, LoginKey) == 24 && offsetof(_DEVICE_NODE_DATA, UseTransferService) == 32 &&
              offsetof(_DEVICE_NODE_DATA, Name) == 36 && offsetof(_DEVICE_NODE_DATA, Reserved1) == 44 &&
              offsetof(_DEVICE_NODE_DATA, LastUpdate) == 52 && offsetof(_DEVICE_NODE_DATA, MediaType) == 60 &&
              offsetof(_DEVICE_NODE_DATA, Channel) == 64 && offsetof(_DEVICE_NODE_DATA, EthernetURI) == 72 &&
              offsetof(_DEVICE_NODE_DATA, Reserved2) == 80 && offsetof(_DEVICE_NODE_DATA, Reserved3) == 88 &&
              offsetof(_DEVICE_NODE_DATA, Reserved4) == 96 && offsetof(_DEVICE_NODE_DATA, Reserved5) == 104 &&
              offsetof(_DEVICE_NODE_DATA, PowerValue) == 112 && offsetof(_DEVICE_NODE_DATA, OpenPrivacy) == 120 &&
              offsetof(_DEVICE_NODE_DATA, Share) == 124 && offsetof(_DEVICE_NODE_DATA, Screenshot) == 128 &&
              offsetof(_DEVICE_NODE_DATA, Software) == 136 && offsetof(_DEVICE_NODE_DATA, Upgrade) == 144 &&
              offsetof(_DEVICE_NODE_DATA, Description) == 148);
static_assert(sizeof(_GROUP_NODE_DATA) == 16 && offsetof(_GROUP_NODE_DATA, Comment) == 8);
static_assert(sizeof(_CHANNEL_NODE_DATA) == 12 && offsetof(_CHANNEL_NODE_DATA, Name) == 4);
static_assert(sizeof(_TRANSFER_NODE_DATA) == 36 && offsetof(_TRANSFER_NODE_DATA, NATServerPort1) == 8 &&
              offsetof(_TRANSFER_NODE_DATA, NATServerIP2) == 12 && offsetof(_TRANSFER_NODE_DATA, NATServerPort2) == 20 &&
              offsetof(_TRANSFER_NODE_DATA, RelayServerIP) == 24 && offsetof(_TRANSFER_NODE_DATA, RelayServerPort) == 32);

// Commands of get/set_device_config.
enum _DEVICE_COMMAND : int32_t { DEVICE_CMD_RECORD = 1, DEVICE_CMD_TRANSFER = 2 };

class device_manager_t;

class device_t {
public:
    device_t(const device_t&) = delete;
    device_t& operator=(const device_t&) = delete;

    // Command 1: *out = this node's own record with extra cleared; command 2:
    // with extra = the transfer record. Other commands: null and 0.
    void get_device_config(int32_t command, void** out, int* size);
    // Copies the caller's record in (texts duplicated). A record of another
    // family than the node's (device, group, channel) is refused.
    void set_device_config(int32_t command, const _NODE_INFO* record, int size);
    device_t* get_parent() const { return parent_; }
    void clear_children_list();
    uint32_t get_children_count() const { return valid_children_; }
    device_t* get_child_at(uint32_t index) const;
    // Refuses null, the root, and this node or any of its ancestors.
    void append_child(device_t* child);
    void remove_child(device_t* child);
    bool delete_child_from_list(device_t* child);
    // Kind 2 only: makes placeholder children up to the position (at most 9999).
    device_t* get_channel(uint32_t index);
    void set_online(bool on) { online_ = on; }
    bool is_online() const { return online_; }
    void set_valid(bool valid);
    bool is_valid() const { return valid_; }

    int32_t id() const { return info_.id; }
    int32_t type() const { return info_.type; }
    // Valid devices (kinds 1 and 2) below this node.
    int32_t device_count() const { return device_count_; }
    const std::vector<device_t*>& children() const { return children_; }
    const _NODE_INFO& info() const { return info_; }
    const _TRANSFER_NODE_DATA& transfer() const { return transfer_; }

private:
    friend class device_manager_t;
    explicit device_t(device_manager_t* owner) : owner_(owner) {}
    ~device_t();

    enum class family { none, device, group, channel };
    static family family_of(int32_t type);
    bool counts_as_device() const { return (info_.type == NODE_DEVICE || info_.type == NODE_CHANNEL_DEVICE) && valid_; }
    int32_t weight() const { return (counts_as_device() ? 1 : 0) + device_count_; }
    void add_to_ancestors(int32_t delta);
    void free_record();

    device_manager_t* owner_;
    _NODE_INFO info_{0, 0, nullptr, nullptr};
    family family_ = family::none;
    _TRANSFER_NODE_DATA transfer_{};
    device_t* parent_ = nullptr;
    bool listed_ = false;  // in parent_'s child list
    std::vector<device_t*> children_;
    bool online_ = false;
    bool valid_ = true;
    uint32_t valid_children_ = 0;
    int32_t device_count_ = 0;
    std::vector<std::string> sn_keys_;
    bool in_group_index_ = false;
    bool in_device_index_ = false;
};

// A tree of nodes. Also a counted kit object ("uid.impl.device.device_manager",
// made by the class's create and freed at its last release); made by other
// means (a member, std::make_shared) the count is not used.
class device_manager_t : public bio_base_t<device_manager_t> {
public:
    device_manager_t();
    ~device_manager_t();
    device_manager_t(const device_manager_t&) = delete;
    device_manager_t& operator=(const device_manager_t&) = delete;

    // Type 0 or a negative id: null. Id 0: the root.
    device_t* get_node(int32_t id, int32_t type);
    void update_sn(device_t* node, const char* sn);
    device_t* find_group_by_id(int32_t id) const;
    device_t* find_device_by_id(int32_t id) const;
    device_t* find_device_by_sn(const char* sn) const;
    device_t* get_root() const { return root_; }
    void delete_node(int32_t id);
    void clear_invalid_device(const int32_t* ids, int32_t count);
    void clear_invalid_group(const int32_t* ids, int32_t count);
    bool filter(device_t* node, const char* text);
    // Groups first, then online devices and channels, then offline devices,
    // each by name; with null the whole tree. `mode` has no effect.
    bool sort(device_t* node, int32_t mode);
    uint32_t get_all_device_count() const { return root_ ? static_cast<uint32_t>(root_->device_count()) : 0; }
    device_t* get_all_device_at(uint32_t index) const;
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

    // Number of live nodes, root included (for tests).
    size_t node_count() const { return live_.size(); }

private:
    friend class device_t;
    device_t* make_node();
    void release_node(device_t* node);
    // Removes the start node and everything below it, except `keep`.
    void remove_subtree(device_t* start, device_t* keep);
    void filter_children(device_t* node, const char* text);
    void sort_children(device_t* node);

    std::recursive_mutex m_;
    device_t* root_ = nullptr;
    std::map<int32_t, device_t*> groups_;
    std::map<int32_t, device_t*> devices_;
    std::map<std::string, device_t*> sns_;
    std::unordered_set<device_t*> live_;
};

// Converts names to sort keys: every Chinese character (U+4E00..U+9FA5) by
// the initial of its first reading, other text as it is; a name yields at
// most one key (the first of its alternatives).
class hzconvert_t {
public:
    static bool IsChineseChar(const char* text) { return text && static_cast<unsigned char>(*text) >= 0x80; }
    // The number of keys (0 or 1); the key goes to `key`.
    static int hz2py(const char* text, std::string& key);
    // Whether the first 20 bytes are well-formed lead and continuation bytes.
    static bool is_utf8_string(const char* text);
};

// Breadth-first list of the start node and all nodes below it.
std::vector<device_t*> collect_subtree(device_t* start);

}  // namespace websvc

namespace websvc {
// One line per node, two spaces per level: groups with their device counts,
// devices with online state and transfer servers, channels and placeholders.
std::string dump_tree(const device_manager_t& tree);
}  // namespace websvc
