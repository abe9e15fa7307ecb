#include "qx/internal_client.h"

#include "qx/im_client.h"

#include <pavo/foundation/Log.h>

namespace qx {

namespace {

// Thrown at the first element that is not an item object.
struct BadMenu {
    QString what;
};

std::vector<MenuItemPtr> decodeMenu(const Json& array) {
    std::vector<MenuItemPtr> items;
    if (!array.is_array()) throw BadMenu{QStringLiteral("menu is not an array")};
    for (const Json& element : array) {
        if (!element.is_object()) throw BadMenu{QStringLiteral("menu item is not an object")};
        auto item = std::make_shared<QXPublicServiceMenuItem>();
        const QXDictionary d(element);
        item->id = d.stringObjectForKey("id");
        item->name = d.stringObjectForKey("name");
        item->type = static_cast<std::uint64_t>(int64Value(d.numberObjectForKey("type")));
        item->url = d.stringObjectForKey("url");
        if (item->type == QXPublicServiceMenuItem::SubMenu) {
            const Json* children = d.objectForKey("children");
            item->subMenuItems = children ? decodeMenu(*children) : std::vector<MenuItemPtr>();
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

QXIMInternalClient& QXIMInternalClient::sharedQXIMInternalClient() {
    return QXIMClient::sharedQXIMClient().internalClient();
}

void QXIMInternalClient::startRetry() { client_.startRetry(); }
void QXIMInternalClient::stopRetry() { client_.stopRetry(); }
void QXIMInternalClient::clearConnectTimer() { client_.clearConnectTimer(); }
void QXIMInternalClient::clearCurrentToken() { client_.clearCurrentToken(); }

void QXIMInternalClient::uploadUserInfoWithName(const OptString& name, const OptString& data,
                                                std::function<void(const QString&)> success,
                                                std::function<void(int)> error) {
    client_.uploadUserInfoWithName(name, data, std::move(success), std::move(error));
}

std::vector<MenuItemPtr> QXIMInternalClient::generatePublicServiceMenuItems(const std::optional<Json>& menuItems) {
    std::vector<MenuItemPtr> result;
    if (!menuItems || !menuItems->is_array()) return result;
    // Decoded element by element so that a fault keeps the items before it.
    for (const Json& element : *menuItems) {
        try {
            auto one = decodeMenu(Json::array({element}));
            result.push_back(std::move(one.front()));
        } catch (const BadMenu& e) {
            pavo::Log::warning(QStringLiteral("qx"), QStringLiteral("decode public service menu failed with message %1").arg(e.what));
            break;
        } catch (const std::exception& e) {
            pavo::Log::warning(QStringLiteral("qx"), QStringLiteral("decode public service menu failed with message %1")
                                                         .arg(QString::fromUtf8(e.what())));
            break;
        }
    }
    return result;
}

std::shared_ptr<QXPublicServiceDataSource> QXIMInternalClient::publicServiceDataSource() const {
    std::lock_guard lock(mutex_);
    return publicServiceDataSource_;
}

void QXIMInternalClient::setPublicServiceDataSource(std::shared_ptr<QXPublicServiceDataSource> source) {
    std::lock_guard lock(mutex_);
    publicServiceDataSource_ = std::move(source);
}

}  // namespace qx
