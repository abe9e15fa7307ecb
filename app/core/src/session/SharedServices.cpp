#include "appcore/CSPavoSessionContext.h"
#include "appcore/WFMessagingFacade.h"

namespace {
CSPavoSessionContext* g_context = nullptr;
std::shared_ptr<WFMessagingFacade>& facade() {
    static std::shared_ptr<WFMessagingFacade> shared;
    return shared;
}
}  // namespace

CSPavoSessionContext* CSPavoSessionContext::current() { return g_context; }
void CSPavoSessionContext::setCurrent(CSPavoSessionContext* context) { g_context = context; }

std::shared_ptr<WFMessagingFacade> WFMessagingFacade::shared() { return facade(); }
void WFMessagingFacade::setShared(std::shared_ptr<WFMessagingFacade> f) { facade() = std::move(f); }
