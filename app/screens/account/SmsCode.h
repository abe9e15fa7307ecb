// The SMS-code request shared by phone verification and password reset.
#pragma once

#include "pavo/account/AccountScreens.h"

#include <functional>
#include <memory>

// Asks the service to send a code to `mobile` through the screen's
// services; on success runs `startCountdown` on the next turn of the run loop.
void requestSmsCode(const std::shared_ptr<ui::ViewController>& screen, const CSAccountServices& services,
                    const QString& mobile, std::function<void()> startCountdown);
