// Public-service accounts (profile and menu), their article items and the
// three contents that belong to them.
#pragma once

#include "qx/media_contents.h"
#include "qx/message_content.h"
#include "qx/property.h"

#include <vector>

namespace qx {

struct QXPublicServiceMenuItem;
using MenuItemPtr = std::shared_ptr<QXPublicServiceMenuItem>;

struct QXPublicServiceMenuItem {
    enum Type : std::uint64_t { SubMenu = 0, View = 1, Click = 2 };

    OptString id;
    OptString name;
    OptString url;
    std::uint64_t type = 0;
    std::optional<std::vector<MenuItemPtr>> subMenuItems;  // type 0 only

    // One item from a menu-item object (an empty item for anything else). A
    // type-0 item always gets sub-items: those of "children", or none.
    static MenuItemPtr menuItemFromJsonDic(const Json& object);
    // The menu decoding: the items of the array in order, "children" of type-0
    // items read the same way at any depth. An element that is not an object
    // ends the array it is in (logged), keeping the items before it; a value
    // that is not an array gives no items (logged unless it is null).
    static std::vector<MenuItemPtr> menuItemsFromJsonArray(const Json& array);
};

struct QXPublicServiceMenu {
    std::vector<MenuItemPtr> menuItems;
    void decodeWithJsonDictionaryArray(const Json& array) {
        menuItems = QXPublicServiceMenuItem::menuItemsFromJsonArray(array);
    }
};

class QXPublicServiceProfile {
public:
    static std::shared_ptr<QXPublicServiceProfile> publicServiceWithProperties(const Json& properties);
    // Introduction, follow and global marks and the menu from an account
    // content text; nothing for a text that is absent or not a JSON object.
    void initContent(const OptString& content);

    bool isFollowed() const { return followed; }
    bool isGlobal() const { return global; }

    OptString name;
    OptString introduction;
    OptString publicServiceId;
    OptString portraitUrl;
    OptString owner;
    OptString ownerUrl;
    OptString publicServiceTel;
    OptString histroyMsgUrl;
    QXLocationCoordinate location;
    OptString scope;
    std::uint64_t publicServiceType = 0;
    bool followed = false;
    std::shared_ptr<QXPublicServiceMenu> menu;
    bool global = false;
    std::optional<Json> jsonDict;
};

struct QXRichContentItem {
    OptString title;
    OptString digest;
    OptString imageURL;
    OptString url;
    OptString extra;

    static std::shared_ptr<QXRichContentItem> messageWithTitle(OptString title, OptString digest, OptString imageURL,
                                                               OptString url, OptString extra);
    static std::shared_ptr<QXRichContentItem> messageWithTitle(OptString title, OptString digest, OptString imageURL,
                                                               OptString extra);
};
using RichItemPtr = std::shared_ptr<QXRichContentItem>;

// One article; received only (no body of its own).
class QXPublicServiceRichContentMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXPublicServiceRichContentMessage, "QX:PSImgTxtMsg", MessagePersistent_COUNTED)
    QX_PROPERTY(RichItemPtr, richConent, setRichConent)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    OptData encode() const override { return std::nullopt; }
    void decodeWithData(const OptData& data) override;
    // Archived as the body it came with.
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
};

// Several articles; received only. The list is never absent.
class QXPublicServiceMultiRichContentMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXPublicServiceMultiRichContentMessage, "QX:PSMultiImgTxtMsg", MessagePersistent_COUNTED)
    QX_PROPERTY(std::vector<RichItemPtr>, richConents, setRichConents)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    OptData encode() const override { return std::nullopt; }
    void decodeWithData(const OptData& data) override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
};

// A command to the account; sent only (decoding reads nothing).
class QXPublicServiceCommandMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXPublicServiceCommandMessage, "QX:PSCmd", MessagePersistent_NONE)
    QX_PROPERTY(OptString, command, setCommand)
    QX_PROPERTY(OptString, data, setData)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    static std::shared_ptr<QXPublicServiceCommandMessage> messageWithCommand(OptString command, OptString data);
    // "CLICK" with the id of a command item, "VIEW" with the url of a link
    // item; none (logged) for a sub-menu.
    static std::shared_ptr<QXPublicServiceCommandMessage> messageFromMenuItem(const QXPublicServiceMenuItem& item);

    OptData encode() const override;
    void decodeWithData(const OptData&) override {}
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

}  // namespace qx
