#include "pavo/appshell/CSKitVideoPort.h"

// The kit's headers use names that Qt defines as macros (the precompiled
// header brings Qt in first).
#include <pavo/foundation/QtKeywordsLifted.h>
#include <videokit_media/zr_api.h>
#include <videokit_runtime/kit_setup.h>
#include <pavo/foundation/QtKeywordsRestored.h>

namespace {

class KitVideoPort : public CSVideoKit {
public:
    int kit_setup() override { return ::kit_setup(); }
    int zr_logout(void** handle) override {
        if (!handle || !*handle) return static_cast<int>(ZR_ERR_ARGUMENT);
        const uint32_t code = ::zr_logout(*handle);
        *handle = nullptr;
        return static_cast<int>(code);  // ZR_ERR_EMPTY reads -1
    }
};

}  // namespace

std::shared_ptr<CSVideoKit> makeKitVideoPort() { return std::make_shared<KitVideoPort>(); }
