// The video-kit port: the kit's start-up and sign-out entries.
#pragma once


// The video kit's start-up and sign-out entries.
class CSVideoKit {
public:
    virtual ~CSVideoKit() = default;
    // Starts the kit's worker pool; 0.
    virtual int kit_setup() = 0;
    // Signs out of the video platform and empties the handle; 0 on success,
    // 0x1000003 for a null handle, -1 for a handle without a service.
    virtual int zr_logout(void** handle) = 0;
};
