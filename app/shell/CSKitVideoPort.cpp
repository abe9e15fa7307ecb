#include "pavo/appshell/CSKitVideoPort.h"

// The kit's headers use names that Qt defines as macros (the precompiled
// header brings Qt in first).
#pragma push_macro("slots")
#pragma push_macro("signals")
#pragma push_macro("emit")
#undef slots
#undef signals
#undef emit
#include <videokit_media/zr_api.h>
#include <videokit_runtime/kit_setup.h>
#pragma pop_macro("emit")
#pragma pop_macro("signals")
#pragma pop_macro("slots")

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
