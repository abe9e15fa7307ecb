// Built-in connection port over the connection layer of the network folder.
#include <atomic>
#include <mutex>

#include "messaging/connection.h"
#include "messaging/net_settings.h"
#include "port_factory.h"

namespace Corvane {
namespace {

class NetPort : public IConnectionPort, private IConnectionListener {
public:
    NetPort() {
        // The layer's settings and clock are made now, while the core is being built, so that
        // they outlive it: the core's destructor stops connections that still read them.
        (void)netSettings();
        (void)netClock();
        layer_.SetListener(this);
    }
    ~NetPort() override {
        layer_.Shutdown();
        layer_.SetListener(nullptr);
    }

    void SetEvents(IConnectionEvents* events) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_ = events;
    }
    void Start(const ConnectStart& params, IConnectResult* result) override {
        // The core has one connect result object for its whole life, so one bridge serves every
        // connect; the layer reports each connect once through it.
        bridge_.result.store(result);
        layer_.Start({params.bundleId, params.cacheDir, params.deviceToken, params.appKey, params.token}, &bridge_);
    }
    void Stop(int reason) override { layer_.Stop(reason); }
    void SetEnvironment(int code) override { layer_.SetEnvironment(code); }
    void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                       const std::string& network, const std::string& carrier) override {
        layer_.SetDeviceInfo(maker, model, osVersion, network, carrier);
    }
    bool HasConnection() const override { return layer_.HasConnection(); }
    void Shutdown() override { layer_.Shutdown(); }

private:
    struct Bridge : ICallback {
        int OnData(const char* data, std::size_t length) override {
            if (!data || length == 0) return 0;
            if (IConnectResult* r = result.load()) r->OnData(data, length);
            return 1;
        }
        void OnAck(int status, const std::string& text) override {
            if (IConnectResult* r = result.load()) r->OnAck(status, text);
        }
        std::atomic<IConnectResult*> result{nullptr};
    };

    IConnectionEvents* Events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    void OnStatus(int code, const std::string& text) override {
        if (IConnectionEvents* events = Events()) events->OnStatus(code, text);
    }
    void OnNaviData(const std::string& xml) override {
        if (IConnectionEvents* events = Events()) events->OnNaviData(xml);
    }
    // Received packets go to the receive path, which is not part of this core yet.

    std::mutex mutex_;
    IConnectionEvents* events_ = nullptr;
    Bridge bridge_;
    ConnectionLayer layer_;
};

}  // namespace

std::unique_ptr<IConnectionPort> makeBuiltInConnectionPort() { return std::make_unique<NetPort>(); }

}  // namespace Corvane
