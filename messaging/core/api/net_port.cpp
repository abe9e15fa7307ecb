// Built-in connection port over the connection layer of the network folder.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
        // Each connect gets a bridge of its own, which passes on its answer to its own result
        // alone. While the layer decides whether this connect replaces the current connection,
        // answers of earlier connects are held back: when the layer keeps the current connection
        // and answers this repeat at once, they still count and are passed on. Else the earlier
        // connects are given up (their connection is stopped, or this repeat took over the answer
        // of the one before, which the layer answers 30001): each one not answered yet hears
        // 30001, and nothing its connection says afterwards is passed on, so that it cannot change
        // the connection state.
        auto bridge = std::make_shared<Bridge>(std::move(result));
        std::vector<std::shared_ptr<Bridge>> earlier;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            std::erase_if(bridges_, [](const std::shared_ptr<Bridge>& b) { return b->Finished(); });
            earlier = bridges_;
            bridges_.push_back(bridge);
        }
        for (auto& b : earlier) b->Hold();
        bridge->BeginStart();
        layer_.Start({params.bundleId, params.cacheDir, params.deviceToken, params.appKey, params.token},
                     bridge.get());
        const bool kept = bridge->EndStart();
        for (auto& b : earlier) {
            if (kept) {
                b->Release();
            } else {
                b->GiveUp();
            }
        }
    }
    void Stop(int reason) override { layer_.Stop(reason); }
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
    // The connect callback of one connect.
    class Bridge : public ICallback {
    public:
        explicit Bridge(std::shared_ptr<IConnectResult> result) : result_(std::move(result)) {}

        int OnData(const char* data, std::size_t length) override {
            if (!data || length == 0) return 0;
            std::string text(data, length);
            Deliver([this, text] { result_->OnData(text.data(), text.size()); });
            return 1;
        }
        void OnAck(int status, const std::string& text) override {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Answered at once by the layer, within Start, on the starting thread: the layer
                // kept the current connection.
                if (starting_ && std::this_thread::get_id() == startingThread_ && status == 0) keptInline_ = true;
            }
            Deliver([this, status, text] { result_->OnAck(status, text); }, true);
        }

        void BeginStart() {
            std::lock_guard<std::mutex> guard(mutex_);
            starting_ = true;
            startingThread_ = std::this_thread::get_id();
        }
        bool EndStart() {
            std::lock_guard<std::mutex> guard(mutex_);
            starting_ = false;
            return keptInline_;
        }
        void Hold() {
            std::lock_guard<std::mutex> guard(mutex_);
            if (state_ == kLive) state_ = kHeld;
        }
        void Release() {
            std::vector<std::function<void()>> held;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (state_ != kHeld) return;
                state_ = kLive;
                held.swap(held_);
                if (acked_) answered_ = true;  // the answer is among the held events
            }
            for (auto& event : held) event();
        }
        // Given up for a later connect: the connect hears 30001 when it has had no answer yet, and
        // nothing more is passed on.
        void GiveUp() {
            bool answer;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                answer = !answered_ && result_;
                answered_ = true;
                state_ = kDropped;
                held_.clear();
            }
            if (answer) result_->OnAck(kCodeNoConnection, "net unavailable.");
        }
        bool Finished() {
            std::lock_guard<std::mutex> guard(mutex_);
            return acked_;
        }

    private:
        enum State { kLive, kHeld, kDropped };

        void Deliver(std::function<void()> event, bool last = false) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (state_ != kLive || !result_) {
                    if (state_ == kHeld && result_) held_.push_back(std::move(event));
                    if (last) acked_ = true;  // the layer is done with this bridge
                    return;
                }
                if (last) answered_ = true;
            }
            event();
            if (last) {
                // Only now may the next connect let the bridge go.
                std::lock_guard<std::mutex> guard(mutex_);
                acked_ = true;
            }
        }

        const std::shared_ptr<IConnectResult> result_;
        std::mutex mutex_;
        State state_ = kLive;
        std::vector<std::function<void()>> held_;
        bool answered_ = false;  // the answer is passed on (or 30001 given instead)
        bool starting_ = false;
        bool keptInline_ = false;
        bool acked_ = false;
        std::thread::id startingThread_;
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
