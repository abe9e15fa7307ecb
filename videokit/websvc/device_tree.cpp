/*
 * Keeps the device tree. A manager makes every node, indexes groups apart from all other nodes,
 * and indexes SN values; it deletes nodes only in release_node, which remove_subtree reaches
 * children before parents. Each node owns a packed record whose text fields are private heap
 * copies written through replace_text, and it also owns its transfer server strings. Linking,
 * unlinking, hiding and showing a node keep two derived counts in step: each parent's number of
 * valid children, and the device count along the chain of listed ancestors. filter and sort change
 * visibility and child order, get_all_device_at uses the device counts to find the n-th visible
 * device, and dump_tree prints the tree as indented text.
 */
#include "videokit_websvc/device_tree.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "videokit_runtime/object.h"

namespace websvc {

using kit::mem_free;
using kit::mem_strdup;
using kit::mem_zalloc;

namespace {

// Highest channel position get_channel will create; a larger one returns null.
constexpr uint32_t kMaxChannelIndex = 9999;

// Text fields of the packed records sit at unaligned offsets: they are
// reached by offset and memcpy, never through a char*& or char**.
template <class R>
void replace_text(R* rec, size_t offset, const char* text) {
    // The old pointer is freed before the copy is stored, so each text field owns its own
    // duplicate; a null text leaves the field null.
    void* at = reinterpret_cast<char*>(rec) + offset;
    char* old = nullptr;
    std::memcpy(&old, at, sizeof old);
    mem_free(old);
    char* copy = text ? mem_strdup(text) : nullptr;
    std::memcpy(at, &copy, sizeof copy);
}

// Takes the offset from the record's own type, so rec must be a pointer expression.
#define SET_TEXT(rec, field, text) replace_text(rec, offsetof(std::remove_pointer_t<decltype(rec)>, field), text)

bool contains(const char* hay, const char* needle) {
    // A null name searches as the empty string.
    return std::strstr(hay ? hay : "", needle) != nullptr;
}

}  // namespace

std::vector<device_t*> collect_subtree(device_t* start) {
    // Breadth-first: start comes first and every node precedes its children, so walking the result
    // backwards visits children before their parents.
    std::vector<device_t*> out;
    if (!start) return out;
    out.push_back(start);
    for (size_t i = 0; i < out.size(); ++i)
        for (device_t* c : out[i]->children()) out.push_back(c);
    return out;
}

// ----- node -----

device_t::family device_t::family_of(int32_t type) {
    switch (type) {
    case NODE_DEVICE:
    case NODE_CHANNEL_DEVICE: return family::device;
    case NODE_GROUP: return family::group;
    case NODE_CHANNEL: return family::channel;
    default: return family::none;
    }
}

device_t::~device_t() {
    // free_record frees by family_, the layout the block was allocated with; the transfer strings
    // are owned by the node itself and are freed apart from the record.
    free_record();
    SET_TEXT(&transfer_, NATServerIP1, nullptr);
    SET_TEXT(&transfer_, NATServerIP2, nullptr);
    SET_TEXT(&transfer_, RelayServerIP, nullptr);
}

void device_t::free_record() {
    if (!info_.data) return;
    switch (family_) {
    case family::device: {
        auto* d = static_cast<_DEVICE_NODE_DATA*>(info_.data);
        for (size_t off : {offsetof(_DEVICE_NODE_DATA, GuId), offsetof(_DEVICE_NODE_DATA, URI), offsetof(_DEVICE_NODE_DATA, SN),
                           offsetof(_DEVICE_NODE_DATA, LoginKey), offsetof(_DEVICE_NODE_DATA, Name),
                           offsetof(_DEVICE_NODE_DATA, Reserved1), offsetof(_DEVICE_NODE_DATA, LastUpdate),
                           offsetof(_DEVICE_NODE_DATA, Channel), offsetof(_DEVICE_NODE_DATA, EthernetURI),
                           offsetof(_DEVICE_NODE_DATA, Reserved2), offsetof(_DEVICE_NODE_DATA, Reserved3),
                           offsetof(_DEVICE_NODE_DATA, Reserved4), offsetof(_DEVICE_NODE_DATA, Reserved5),
                           offsetof(_DEVICE_NODE_DATA, PowerValue), offsetof(_DEVICE_NODE_DATA, Screenshot),
                           offsetof(_DEVICE_NODE_DATA, Software), offsetof(_DEVICE_NODE_DATA, Description)})
            replace_text(d, off, nullptr);
        break;
    }
    case family::group: {
        auto* g = static_cast<_GROUP_NODE_DATA*>(info_.data);
        SET_TEXT(g, Name, nullptr);
        SET_TEXT(g, Comment, nullptr);
        break;
    }
    case family::channel: {
        auto* c = static_cast<_CHANNEL_NODE_DATA*>(info_.data);
        SET_TEXT(c, Name, nullptr);
        break;
    }
    case family::none: break;
    }
    mem_free(info_.data);
    info_.data = nullptr;
}

void device_t::get_device_config(int32_t command, void** out, int* size) {
    if (!out || !size) return;
    // Both commands hand out a pointer to the node's own info_, not a copy. The transfer command
    // also points extra at the node's transfer fields, and the record command clears it. An
    // unknown command yields null and size 0, and a null out or size leaves everything untouched.
    if (command == DEVICE_CMD_RECORD) {
        info_.extra = nullptr;
    } else if (command == DEVICE_CMD_TRANSFER) {
        info_.extra = &transfer_;
    } else {
        *out = nullptr;
        *size = 0;
        return;
    }
    *out = &info_;
    *size = static_cast<int>(sizeof(_NODE_INFO));
}

void device_t::set_device_config(int32_t command, const _NODE_INFO* record, int) {
    if (!record) return;
    if (command == DEVICE_CMD_TRANSFER) {
        // The three server strings are duplicated into the node and the ports are copied; a record
        // without extra changes nothing.
        const auto* t = static_cast<const _TRANSFER_NODE_DATA*>(record->extra);
        if (!t) return;
        SET_TEXT(&transfer_, NATServerIP1, t->NATServerIP1);
        SET_TEXT(&transfer_, NATServerIP2, t->NATServerIP2);
        SET_TEXT(&transfer_, RelayServerIP, t->RelayServerIP);
        transfer_.NATServerPort1 = t->NATServerPort1;
        transfer_.NATServerPort2 = t->NATServerPort2;
        transfer_.RelayServerPort = t->RelayServerPort;
        return;
    }
    if (command != DEVICE_CMD_RECORD) return;
    const family f = family_of(record->type);
    if (f == family::none) return;
    // A record keeps the family it was first made for; a node in the tree
    // never changes between counted and uncounted kinds.
    if (family_ != family::none && family_ != f) return;
    // A node that is still without a block but already has a type accepts only records of its own
    // family.
    if (family_ == family::none && info_.type != NODE_PLACEHOLDER && family_of(info_.type) != f) return;
    const bool was_device = counts_as_device();
    // The zeroed block is sized for the record's family and allocated once; if allocation fails,
    // the node is left as it was.
    if (!info_.data) {
        size_t n = f == family::device ? sizeof(_DEVICE_NODE_DATA) : f == family::group ? sizeof(_GROUP_NODE_DATA) : sizeof(_CHANNEL_NODE_DATA);
        info_.data = mem_zalloc(static_cast<uint32_t>(n));
        if (!info_.data) return;
        family_ = f;
    }
    switch (f) {
    case family::channel: {
        info_.id = record->id;
        info_.type = record->type;
        // Without data, only id and type are taken; text goes through SET_TEXT, so the node never
        // shares the caller's strings.
        if (const auto* src = static_cast<const _CHANNEL_NODE_DATA*>(record->data)) {
            auto* dst = static_cast<_CHANNEL_NODE_DATA*>(info_.data);
            dst->Index = src->Index;
            SET_TEXT(dst, Name, src->Name);
        }
        break;
    }
    case family::group: {
        info_.id = record->id;
        info_.type = record->type;
        if (const auto* src = static_cast<const _GROUP_NODE_DATA*>(record->data)) {
            auto* dst = static_cast<_GROUP_NODE_DATA*>(info_.data);
            SET_TEXT(dst, Name, src->Name);
            SET_TEXT(dst, Comment, src->Comment);
        }
        break;
    }
    case family::device: {
        // A device keeps a nonzero id when a record arrives with id 0; any other id replaces it.
        if (!(record->id == 0 && info_.id != 0)) info_.id = record->id;
        info_.type = record->type;
        if (const auto* s = static_cast<const _DEVICE_NODE_DATA*>(record->data)) {
            auto* d = static_cast<_DEVICE_NODE_DATA*>(info_.data);
            SET_TEXT(d, GuId, s->GuId);
            SET_TEXT(d, URI, s->URI);
            SET_TEXT(d, SN, s->SN);
            SET_TEXT(d, LoginKey, s->LoginKey);
            SET_TEXT(d, Name, s->Name);
            SET_TEXT(d, Reserved1, s->Reserved1);
            SET_TEXT(d, LastUpdate, s->LastUpdate);
            SET_TEXT(d, Channel, s->Channel);
            SET_TEXT(d, EthernetURI, s->EthernetURI);
            SET_TEXT(d, Reserved2, s->Reserved2);
            SET_TEXT(d, Reserved3, s->Reserved3);
            SET_TEXT(d, Reserved4, s->Reserved4);
            SET_TEXT(d, Reserved5, s->Reserved5);
            SET_TEXT(d, PowerValue, s->PowerValue);
            SET_TEXT(d, Screenshot, s->Screenshot);
            SET_TEXT(d, Software, s->Software);
            SET_TEXT(d, Description, s->Description);
            d->UseTransferService = s->UseTransferService;
            d->MediaType = s->MediaType;
            d->OpenPrivacy = s->OpenPrivacy;
            d->Share = s->Share;
            d->Upgrade = s->Upgrade;
        }
        break;
    }
    case family::none: break;
    }
    // A placeholder that became a device starts counting in its ancestors.
    if (counts_as_device() != was_device && parent_ && listed_) parent_->add_to_ancestors(counts_as_device() ? 1 : -1);
}

void device_t::add_to_ancestors(int32_t delta) {
    // A node unlinked from its parent's list keeps its parent pointer but no
    // longer counts there.
    for (device_t* p = this; p; p = p->listed_ ? p->parent_ : nullptr) p->device_count_ += delta;
}

device_t* device_t::get_child_at(uint32_t index) const {
    // index counts only valid children: index 1 with children [a hidden, b, c] returns c. When
    // every child is valid, the list is indexed directly.
    if (index >= valid_children_) return nullptr;
    if (valid_children_ == children_.size()) return children_[index];
    for (device_t* c : children_) {
        if (!c->valid_) continue;
        if (index == 0) return c;
        --index;
    }
    return nullptr;
}

void device_t::append_child(device_t* child) {
    // Null, the root, this node or any ancestor of it, and a node already listed under some parent
    // are all refused.
    if (!child || child == owner_->get_root()) return;
    for (device_t* p = this; p; p = p->parent_)
        if (p == child) return;  // would make a cycle
    if (child->listed_) return;  // already listed elsewhere
    child->parent_ = this;
    child->listed_ = true;
    children_.push_back(child);
    if (child->valid_) ++valid_children_;
    // The child's weight is added to this node and to its listed ancestors.
    add_to_ancestors(child->weight());
}

bool device_t::delete_child_from_list(device_t* child) {
    if (!child) return false;
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return false;
    if (child->valid_) --valid_children_;
    // Counts are withdrawn before listed_ is cleared; the node keeps its parent pointer and is not
    // freed here.
    add_to_ancestors(-child->weight());
    child->listed_ = false;
    children_.erase(it);
    return true;
}

void device_t::remove_child(device_t* child) {
    // Only a child found in this list is released, together with its whole subtree.
    if (delete_child_from_list(child)) owner_->remove_subtree(child, nullptr);
}

void device_t::clear_children_list() {
    // Works on a copy because each removal erases from children_.
    auto list = children_;
    for (device_t* c : list) remove_child(c);
}

device_t* device_t::get_channel(uint32_t index) {
    // Only a channel device has positional channels; position 3 on an empty list creates four
    // fresh nodes and returns the last one. New nodes are listed and counted as valid children but
    // are added to no device count.
    if (info_.type != NODE_CHANNEL_DEVICE || index > kMaxChannelIndex) return nullptr;
    while (children_.size() <= index) {
        device_t* n = owner_->make_node();
        n->parent_ = this;
        n->listed_ = true;
        children_.push_back(n);
        ++valid_children_;
    }
    return children_[index];
}

void device_t::set_valid(bool valid) {
    // The root is never hidden or shown, and a repeated call does nothing.
    if (valid == valid_ || this == owner_->get_root()) return;
    if (!valid) {
        const bool was_device = counts_as_device();
        valid_ = false;
        // Hiding touches only this node: its children and its own counts stay. The parent loses a
        // valid child and, if this node counted as a device, one device along its listed
        // ancestors.
        if (parent_ && listed_) {
            --parent_->valid_children_;
            if (was_device) parent_->add_to_ancestors(-1);
        }
        return;
    }
    // Showing first shows the listed ancestors, so a visible node never sits under a hidden one;
    // revealing a channel inside a hidden group also reveals the group.
    if (parent_ && listed_) parent_->set_valid(true);
    valid_ = true;
    if (parent_ && listed_) {
        ++parent_->valid_children_;
        if (counts_as_device()) parent_->add_to_ancestors(1);
    }
}

// ----- manager -----

device_manager_t::device_manager_t() { root_ = get_node(0, NODE_GROUP); }

device_manager_t::~device_manager_t() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    // Removes the whole tree, root included, while holding m_.
    remove_subtree(root_, nullptr);
    // Nodes made but never placed in the tree.
    for (device_t* n : std::vector<device_t*>(live_.begin(), live_.end())) release_node(n);
}

device_t* device_manager_t::make_node() {
    // Every node is recorded in live_; release_node deletes only nodes found there.
    auto* n = new device_t(this);
    live_.insert(n);
    return n;
}

void device_manager_t::release_node(device_t* node) {
    if (!node || !live_.count(node)) return;
    if (node->in_group_index_) {
        auto it = groups_.find(node->id());
        // Index entries are erased only when they point at this node.
        if (it != groups_.end() && it->second == node) groups_.erase(it);
    }
    if (node->in_device_index_) {
        auto it = devices_.find(node->id());
        if (it != devices_.end() && it->second == node) devices_.erase(it);
    }
    for (const std::string& sn : node->sn_keys_) {
        auto it = sns_.find(sn);
        if (it != sns_.end() && it->second == node) sns_.erase(it);
    }
    // Children are detached rather than freed, so they keep no pointer to the deleted node.
    for (device_t* c : node->children_) {
        c->parent_ = nullptr;
        c->listed_ = false;
    }
    live_.erase(node);
    if (node == root_) root_ = nullptr;
    delete node;
}

device_t* device_manager_t::get_node(int32_t id, int32_t type) {
    // Placeholders and negative ids get no node, and id 0 returns the root once it exists,
    // whatever the type. Groups are indexed apart from every other type, so a group and a device
    // can share an id.
    if (type == NODE_PLACEHOLDER || id < 0) return nullptr;
    auto& index = type == NODE_GROUP ? groups_ : devices_;
    if (id == 0 && root_) return root_;
    auto it = index.find(id);
    if (it != index.end()) return it->second;
    device_t* n = make_node();
    _NODE_INFO info{id, type, nullptr, nullptr};
    // Without data, this call only allocates the zeroed block for the type's family.
    n->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
    n->info_.id = id;
    n->info_.type = type;
    // The node is indexed but not linked under any parent.
    index[id] = n;
    (type == NODE_GROUP ? n->in_group_index_ : n->in_device_index_) = true;
    return n;
}

void device_manager_t::update_sn(device_t* node, const char* sn) {
    if (!node || !sn || !live_.count(node)) return;
    // The first node to register an SN keeps it, and later ones for the same SN are ignored; each
    // node remembers its keys so release_node can erase them.
    if (sns_.emplace(sn, node).second) node->sn_keys_.emplace_back(sn);
}

device_t* device_manager_t::find_group_by_id(int32_t id) const {
    if (id == 0) return root_;
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : it->second;
}

device_t* device_manager_t::find_device_by_id(int32_t id) const {
    if (id == 0) return root_;
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second;
}

device_t* device_manager_t::find_device_by_sn(const char* sn) const {
    if (!sn) return nullptr;
    auto it = sns_.find(sn);
    return it == sns_.end() ? nullptr : it->second;
}

void device_manager_t::remove_subtree(device_t* start, device_t* keep) {
    if (!start) return;
    // Unlinking start first withdraws its counts from its ancestors in one step, unless start is
    // the node kept.
    if (start->parent_ && start != keep) start->parent_->delete_child_from_list(start);
    std::vector<device_t*> nodes = collect_subtree(start);
    // Reverse breadth-first order frees children before parents, so each node's parent is still
    // alive when the node is unlinked. keep is skipped, but the nodes below it are released.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        device_t* n = *it;
        if (n == keep) continue;
        if (n->parent_) n->parent_->delete_child_from_list(n);
        release_node(n);
    }
}

void device_manager_t::delete_node(int32_t id) {
    if (id == 0) return;  // the root outlives every refresh
    // A device id is tried before a group id, so when the two share an id only the device goes.
    if (device_t* d = find_device_by_id(id)) {
        remove_subtree(d, nullptr);
    } else if (device_t* g = find_group_by_id(id)) {
        remove_subtree(g, nullptr);
    }
}

void device_manager_t::clear_invalid_device(const int32_t* ids, int32_t count) {
    // No list, or a count of 0, clears everything under the root. A negative count with a list
    // keeps no id and deletes every indexed non-group node.
    if (!ids || count == 0) {
        remove_subtree(root_, root_);
        return;
    }
    std::vector<int32_t> keep(ids, ids + std::max(count, 0));
    std::sort(keep.begin(), keep.end());
    // Ids are gathered first because deleting erases from devices_.
    std::vector<int32_t> gone;
    for (const auto& [id, node] : devices_)
        if (!std::binary_search(keep.begin(), keep.end(), id)) gone.push_back(id);
    for (int32_t id : gone) delete_node(id);
}

void device_manager_t::clear_invalid_group(const int32_t* ids, int32_t count) {
    // Unlike clear_invalid_device, no list or a count of 0 or below removes nothing, and the root
    // group is always kept.
    if (!ids || count <= 0) return;
    std::vector<int32_t> keep(ids, ids + count);
    std::sort(keep.begin(), keep.end());
    std::vector<int32_t> gone;
    for (const auto& [id, node] : groups_)
        if (id != 0 && !std::binary_search(keep.begin(), keep.end(), id)) gone.push_back(id);
    for (int32_t id : gone) {
        // Looked up again, since removing one group can already have released groups nested in it.
        auto it = groups_.find(id);
        if (it != groups_.end()) remove_subtree(it->second, nullptr);
    }
}

void device_manager_t::filter_children(device_t* node, const char* text) {
    for (device_t* c : node->children_) {
        // A null text shows every child again, and with it the child's ancestors.
        if (!text) {
            c->set_valid(true);
            continue;
        }
        const void* data = c->info_.data;
        switch (c->info_.type) {
        case NODE_CHANNEL:
            c->set_valid(data && contains(static_cast<const _CHANNEL_NODE_DATA*>(data)->Name, text));
            break;
        case NODE_GROUP:
            c->set_valid(data && contains(static_cast<const _GROUP_NODE_DATA*>(data)->Name, text));
            break;
        case NODE_DEVICE:
        case NODE_CHANNEL_DEVICE: {
            const auto* d = static_cast<const _DEVICE_NODE_DATA*>(data);
            const char* name = d && d->Name ? d->Name : "";
            const char* sn = d && d->SN ? d->SN : "";
            // A device stays visible if its name or SN is empty, or if either contains the text.
            c->set_valid(!*name || contains(name, text) || !*sn || contains(sn, text));
            break;
        }
        default: break;
        }
    }
}

bool device_manager_t::filter(device_t* node, const char* text) {
    if (node) {
        filter_children(node, text);
        return true;
    }
    // An empty tree returns false. Otherwise every node below the root is first hidden, descending
    // through groups and channel devices.
    if (!root_ || root_->children_.empty()) return false;
    std::vector<device_t*> queue{root_};
    for (size_t i = 0; i < queue.size(); ++i)
        for (device_t* c : queue[i]->children_) {
            c->set_valid(false);
            if (c->info_.type == NODE_GROUP || c->info_.type == NODE_CHANNEL_DEVICE) queue.push_back(c);
        }
    // Nodes are filtered parents first, so a group hidden by its own name is shown again when a
    // child below it matches.
    for (device_t* n : queue) filter_children(n, text);
    return true;
}

// ----- sort -----

namespace {

// One byte per code point from 0x4E00 through 0x9FA5, plus the string's terminating zero, which
// the assertion checks.
const char kReadingInitials[] =
#include "reading_initials.inc"
    ;
static_assert(sizeof(kReadingInitials) == 0x9FA5 - 0x4E00 + 2);

// Length of the multi-byte sequence a lead byte starts (0: not a lead byte).
int sequence_length(unsigned char b) {
    // The patterns allow lead bytes of sequences up to six bytes long; a continuation byte
    // 10xxxxxx returns 0.
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xFC) == 0xF8) return 5;
    if ((b & 0xFE) == 0xFC) return 6;
    return 0;
}

const char* node_name(const device_t* kind_of, const device_t* n) {
    // Reads n's name through the layout of kind_of's type; a node of another family, or one
    // without data, has no name.
    const void* data = n->info().data;
    if (!data) return nullptr;
    switch (kind_of->type()) {
    case NODE_GROUP: return n->type() == NODE_GROUP ? static_cast<const _GROUP_NODE_DATA*>(data)->Name : nullptr;
    case NODE_DEVICE:
    case NODE_CHANNEL_DEVICE:
        return n->type() == NODE_DEVICE || n->type() == NODE_CHANNEL_DEVICE ? static_cast<const _DEVICE_NODE_DATA*>(data)->Name
                                                                            : nullptr;
    case NODE_CHANNEL: return n->type() == NODE_CHANNEL ? static_cast<const _CHANNEL_NODE_DATA*>(data)->Name : nullptr;
    default: return nullptr;
    }
}

bool name_before(const device_t* a, const device_t* b) {
    const char* na = node_name(a, a);
    const char* nb = node_name(a, b);
    // A named node comes before an unnamed one; two unnamed nodes keep their order under
    // stable_sort.
    if (!na || !nb) return na && !nb;
    const bool ca = hzconvert_t::IsChineseChar(na), cb = hzconvert_t::IsChineseChar(nb);
    // A name IsChineseChar rejects sorts before one it accepts.
    if (ca != cb) return cb;
    std::string ka, kb;
    const int a_keys = hzconvert_t::hz2py(na, ka);
    const int b_keys = hzconvert_t::hz2py(nb, kb);
    // A name that yields no key sorts after one that does; otherwise keys are compared bytewise.
    if (!a_keys || !b_keys) return a_keys && !b_keys;
    return std::strcmp(ka.c_str(), kb.c_str()) < 0;
}

}  // namespace

bool hzconvert_t::is_utf8_string(const char* text) {
    if (!text) return false;
    // Only the first 20 bytes are checked, and a sequence cut by that limit passes on the bytes
    // inside it; an empty text counts as UTF-8.
    const size_t n = std::min<size_t>(std::strlen(text), 20);
    for (size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int len = sequence_length(b);
        if (!len) return false;
        for (int k = 1; k < len && i + k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

int hzconvert_t::hz2py(const char* text, std::string& key) {
    key.clear();
    // The key is cleared first, so it is empty whenever 0 is returned.
    if (!text || !is_utf8_string(text)) return 0;
    std::string converted;
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            converted += static_cast<char>(b);
            ++i;
            continue;
        }
        const int len = sequence_length(b);
        if (!len || i + static_cast<size_t>(len) > n) break;  // a stray or cut sequence ends the text
        if (len == 3) {
            // Decodes a three-byte sequence: E4 B8 80 gives (0x4 << 12) | (0x38 << 6) | 0 =
            // 0x4E00, the first table entry.
            const uint32_t c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                               (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            if (c >= 0x4E00 && c <= 0x9FA5) {
                const char letter = kReadingInitials[c - 0x4E00];
                // A blank table entry adds nothing; code points outside the table keep their three
                // bytes, as do sequences of other lengths.
                if (letter != ' ') converted += letter;
            } else {
                converted.append(text + i, 3);
            }
        } else {
            converted.append(text + i, static_cast<size_t>(len));
        }
        i += static_cast<size_t>(len);
    }
    if (converted.empty()) return 0;
    // Tokens are separated by blanks; a token with "|" alternatives gives its
    // first one. Only the first key is ever compared.
    size_t start = 0;
    // For converted text "ab c|d" the tokens are "ab" and "c|d", giving the key "abc"; blanks
    // never reach the key.
    while (start <= converted.size()) {
        size_t end = converted.find(' ', start);
        if (end == std::string::npos) end = converted.size();
        const std::string token = converted.substr(start, end - start);
        key += token.find('|') == std::string::npos ? token : token.substr(0, 1);
        start = end + 1;
    }
    return 1;
}

void device_manager_t::sort_children(device_t* node) {
    // Groups come first, then channels and online devices, then offline devices; anything else
    // keeps its relative order at the end.
    std::vector<device_t*> groups, online, offline, other;
    for (device_t* c : node->children_) {
        switch (c->type()) {
        case NODE_GROUP: groups.push_back(c); break;
        case NODE_CHANNEL: online.push_back(c); break;
        case NODE_DEVICE:
        case NODE_CHANNEL_DEVICE: (c->is_online() ? online : offline).push_back(c); break;
        default: other.push_back(c); break;
        }
    }
    // A node with only placeholders, or no children at all, is left untouched.
    if (groups.empty() && online.empty() && offline.empty()) return;
    for (auto* list : {&groups, &online, &offline}) std::stable_sort(list->begin(), list->end(), name_before);
    // Placeholders keep their place after the sorted children.
    node->children_.clear();
    for (auto* list : {&groups, &online, &offline, &other}) node->children_.insert(node->children_.end(), list->begin(), list->end());
}

bool device_manager_t::sort(device_t* node, int32_t) {
    if (node) {
        sort_children(node);
        return true;
    }
    if (!root_) return true;
    std::vector<device_t*> queue{root_};
    for (size_t i = 0; i < queue.size(); ++i)
        for (device_t* c : std::vector<device_t*>(queue[i]->children_)) {
            if (c->type() != NODE_GROUP && c->type() != NODE_CHANNEL_DEVICE) continue;
            sort_children(c);
            queue.push_back(c);
        }
    sort_children(root_);
    return true;
}

device_t* device_manager_t::get_all_device_at(uint32_t index) const {
    // Finds the index-th visible device, counting from zero, depth-first, using device_count_ to
    // skip whole groups; an index of 2^31 or above returns null.
    if (!root_ || static_cast<int32_t>(index) < 0) return nullptr;
    // n counts down from index + 1. With root children [group G holding 3, device D], index 3
    // skips G (n goes from 4 to 1) and returns D, while index 1 descends into G.
    int64_t n = static_cast<int64_t>(index) + 1;
    const device_t* cur = root_;
    for (;;) {
        bool descended = false;
        for (device_t* c : cur->children_) {
            if (!c->valid_) continue;
            const int32_t t = c->info_.type;
            if (t == NODE_DEVICE || t == NODE_CHANNEL_DEVICE) {
                if (--n == 0) return c;
            } else if (t == NODE_GROUP) {
                if (c->device_count_ < n) {
                    n -= c->device_count_;
                } else {
                    cur = c;
                    descended = true;
                    break;
                }
            } else {
                // A visible channel or placeholder among the children ends the search with null.
                return nullptr;
            }
        }
        // Running past the last child without a match returns null.
        if (!descended) return nullptr;
    }
}

}  // namespace websvc

namespace websvc {

namespace {

std::string quoted(const char* s) { return std::string("\"") + (s ? s : "") + "\""; }

void dump_node(const device_t* n, int depth, std::string& out) {
    // Two spaces of indent per depth. Every node gets one line and its children follow, hidden
    // ones too, marked " hidden".
    out.append(static_cast<size_t>(depth) * 2, ' ');
    const _NODE_INFO& info = n->info();
    switch (info.type) {
    case NODE_GROUP: {
        const auto* g = static_cast<const _GROUP_NODE_DATA*>(info.data);
        out += "group " + std::to_string(info.id) + " " + quoted(g ? g->Name : nullptr) + " devices=" +
               std::to_string(n->device_count());
        break;
    }
    case NODE_DEVICE:
    case NODE_CHANNEL_DEVICE: {
        const auto* d = static_cast<const _DEVICE_NODE_DATA*>(info.data);
        out += (info.type == NODE_DEVICE ? "device " : "multi-device ") + std::to_string(info.id) + " " +
               quoted(d ? d->Name : nullptr) + (n->is_online() ? " online" : " offline");
        const _TRANSFER_NODE_DATA& t = n->transfer();
        // Server details print only when a relay or first NAT address is set; a missing address
        // prints as empty before its port.
        if (t.RelayServerIP || t.NATServerIP1)
            out += " relay=" + std::string(t.RelayServerIP ? t.RelayServerIP : "") + ":" + std::to_string(t.RelayServerPort) +
                   " nat=" + std::string(t.NATServerIP1 ? t.NATServerIP1 : "") + ":" + std::to_string(t.NATServerPort1) + "," +
                   std::string(t.NATServerIP2 ? t.NATServerIP2 : "") + ":" + std::to_string(t.NATServerPort2);
        break;
    }
    case NODE_CHANNEL: {
        const auto* c = static_cast<const _CHANNEL_NODE_DATA*>(info.data);
        // A channel without data prints index -1.
        out += "channel " + std::to_string(c ? c->Index : -1) + " " + quoted(c ? c->Name : nullptr) +
               (n->is_online() ? " online" : " offline");
        break;
    }
    default: out += "placeholder"; break;
    }
    if (!n->is_valid()) out += " hidden";
    out += "\n";
    for (const device_t* c : n->children()) dump_node(c, depth + 1, out);
}

}  // namespace

std::string dump_tree(const device_manager_t& tree) {
    std::string out;
    if (tree.get_root()) dump_node(tree.get_root(), 0, out);
    return out;
}

}  // namespace websvc
