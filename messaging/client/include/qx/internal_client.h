// The facade's helper object: the listener adapters reach the facade's
// private retry operations through it; it also decodes public-service menus,
// forwards the user-info upload and holds the public-service data source.
#pragma once

#include "qx/json.h"
#include "qx/public_service.h"
#include "qx/user_models.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

class QXIMClient;

// Asked by the public-service screens for authorisation and user details.
// Callbacks are called on the main thread.
class QXPublicServiceDataSource {
public:
    virtual ~QXPublicServiceDataSource() = default;
    // Whether the user must be asked before the account gets a token. A data
    // source that does not answer the question has the user asked.
    virtual void isNeedAuthorizationForPublicServiceType(unsigned type, const QString& publicServiceId,
                                                         const QString& publicServiceName,
                                                         std::function<void(bool)> completion) {
        Q_UNUSED(type); Q_UNUSED(publicServiceId); Q_UNUSED(publicServiceName);
        completion(true);
    }
    // The signed-in user's description, or nullptr.
    virtual void getCurrentUserDetailInfoWithCompletion(
        std::function<void(std::shared_ptr<QXDetailUserInfo>)> completion) = 0;
};

class QXIMInternalClient {
public:
    // The internal client of the shared facade.
    static QXIMInternalClient& sharedQXIMInternalClient();
    explicit QXIMInternalClient(QXIMClient& client) : client_(client) {}

    // Main thread only.
    void startRetry();
    void stopRetry();
    void clearConnectTimer();
    void clearCurrentToken();

    void uploadUserInfoWithName(const OptString& name, const OptString& data,
                                std::function<void(const QString& token)> success,
                                std::function<void(int status)> error);

    // The menu decoding of QXPublicServiceMenuItem::menuItemsFromJsonArray;
    // no items for an absent array.
    std::vector<MenuItemPtr> generatePublicServiceMenuItems(const std::optional<Json>& menuItems);

    std::shared_ptr<QXPublicServiceDataSource> publicServiceDataSource() const;
    void setPublicServiceDataSource(std::shared_ptr<QXPublicServiceDataSource> source);

private:
    QXIMClient& client_;
    mutable std::mutex mutex_;
    std::shared_ptr<QXPublicServiceDataSource> publicServiceDataSource_;
};

}  // namespace qx
