// Built-in connection port over the connection layer of the network folder.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "messaging/connection.h"
#include "messaging/http_transfer.h"
#include "messaging/navigation.h"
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
    void Start(const ConnectStart& params, std::shared_ptr<IConnectResult> result) override {
        // Each connect gets a bridge of its own, which passes its answer on to its own result alone.
        auto bridge = std::make_shared<Bridge>(std::move(result));
        {
            std::lock_guard<std::mutex> guard(mutex_);
            std::erase_if(bridges_, [](const std::shared_ptr<Bridge>& b) { return b->Finished(); });
            bridges_.push_back(bridge);
        }
        layer_.Start(
            {params.bundleId, params.cacheDir, params.deviceToken, params.appKey, params.token, params.connect},
            bridge.get());
    }
    void Stop(int reason, std::uint64_t connect) override { layer_.Stop(reason, connect); }
    void SetEnvironment(int code) override { layer_.SetEnvironment(code); }
    void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                       const std::string& network, const std::string& carrier) override {
        layer_.SetDeviceInfo(maker, model, osVersion, network, carrier);
    }
    bool HasConnection() const override { return layer_.HasConnection(); }
    void Shutdown() override { layer_.Shutdown(); }
    void Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                 std::size_t length, ICallback* callback) override {
        layer_.Publish(topic, targetId, qos, payload, length, callback);
    }
    void Query(const std::string& topic, const std::string& targetId, int qos, const void* payload, std::size_t length,
               ICallback* callback) override {
        layer_.Query(topic, targetId, qos, payload, length, callback);
    }

private:
    // The connect callback of one connect: kept until the layer is done with it (its OnAck).
    class Bridge : public ICallback {
    public:
        explicit Bridge(std::shared_ptr<IConnectResult> result) : result_(std::move(result)) {}

        int OnData(const char* data, std::size_t length) override {
            if (!data || length == 0) return 0;
            result_->OnData(data, length);
            return 1;
        }
        void OnAck(int status, const std::string& text) override {
            result_->OnAck(status, text);
            finished_.store(true);  // the last the layer does with this bridge
        }
        bool Finished() const { return finished_.load(); }

    private:
        const std::shared_ptr<IConnectResult> result_;
        std::atomic<bool> finished_{false};
    };

    IConnectionEvents* Events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    void OnStatus(int code, const std::string& text) override {
        if (IConnectionEvents* events = Events()) events->OnStatus(code, text);
    }
    void OnNaviData(const std::string& xml) override {
        // The storage host of uploads comes with the navigation answer.
        NaviTarget target;
        if (naviParseXml(xml, target) == 0) setNavigatedUploadHost(target.uploadHost, target.uploadPort);
        if (IConnectionEvents* events = Events()) events->OnNaviData(xml);
    }
    bool OnReceive(const std::string& topic, const std::string& targetId, int qos, const std::uint8_t* payload,
                   std::size_t length, const QmtpPacketInfo& info) override {
        IConnectionEvents* events = Events();
        return events ? events->OnReceive(topic, targetId, qos, payload, length, info) : true;
    }
    void OnReceiveBatch(std::vector<ReceivedPublish>& batch) override {
        if (IConnectionEvents* events = Events()) events->OnReceiveBatch(batch);
    }

    std::mutex mutex_;
    IConnectionEvents* events_ = nullptr;
    // Bridges the layer may still call; a finished one is let go at the next connect (the layer
    // never touches a callback after its OnAck).
    std::vector<std::shared_ptr<Bridge>> bridges_;
    ConnectionLayer layer_;
};

}  // namespace

std::unique_ptr<IConnectionPort> makeBuiltInConnectionPort() { return std::make_unique<NetPort>(); }

}  // namespace Corvane
