// Built-in connection port for builds without the network layer: every connect fails at once
// with the code of a connection that could not be started, and there is never a connection.
#include <memory>
#include <mutex>

#include "port_factory.h"

namespace Corvane {
namespace {

class OfflinePort : public IConnectionPort {
public:
    void SetEvents(IConnectionEvents* events) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_ = events;
    }
    void Start(const ConnectStart&, std::shared_ptr<IConnectResult> result) override {
        if (result) result->OnAck(30010, "failed to connect server");
    }
    void Stop(int, std::uint64_t) override {}
    void SetEnvironment(int) override {
        IConnectionEvents* events;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events = events_;
        }
        if (events) events->OnStatus(30001, "");
    }
    void SetDeviceInfo(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
    bool HasConnection() const override { return false; }
    void Shutdown() override {}

private:
    std::mutex mutex_;
    IConnectionEvents* events_ = nullptr;
};

}  // namespace

std::unique_ptr<IConnectionPort> makeBuiltInConnectionPort() { return std::make_unique<OfflinePort>(); }

}  // namespace Corvane
