/*
 * Forwards the internal operations of the shared client (retry control, connect timer, token,
 * user-info upload) to the facade's own implementation object. It also decodes public-service
 * menus and keeps the public-service data source behind a mutex, so it can be read and replaced
 * from any thread.
 */
#include "qx/internal_client.h"

#include "qx/im_client.h"

namespace qx {

// Resolves through the shared facade, so the internal client and the facade always share one set
// of connection state.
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

// A missing JSON value yields an empty list rather than an error.
std::vector<MenuItemPtr> QXIMInternalClient::generatePublicServiceMenuItems(const std::optional<Json>& menuItems) {
    // The one menu decoding, shared with the profile's account content.
    return menuItems ? QXPublicServiceMenuItem::menuItemsFromJsonArray(*menuItems) : std::vector<MenuItemPtr>();
}

// Hands back a copy of the shared pointer taken under the lock, so a concurrent set cannot swap it
// away mid-read.
std::shared_ptr<QXPublicServiceDataSource> QXIMInternalClient::publicServiceDataSource() const {
    std::lock_guard lock(mutex_);
    return publicServiceDataSource_;
}

void QXIMInternalClient::setPublicServiceDataSource(std::shared_ptr<QXPublicServiceDataSource> source) {
    std::lock_guard lock(mutex_);
    publicServiceDataSource_ = std::move(source);
}

}  // namespace qx
