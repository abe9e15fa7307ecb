// The interface files of the application as registration tables, and what
// their screens are made with.
#pragma once

#include <pavo/account/CSAccountServices.h>
#include <pavo/chat/CSChatScreens.h>
#include <pavo/home/CSHomeServices.h>
#include <pavo/video/CSCameraServices.h>

class CSAppDelegate;

// One services value per screen area, made once from the launched
// application delegate and handed to each area's registration.
struct CSScreenServices {
    // Sign-in, settings, family and offer screens.
    CSAccountServices account;
    // Home screens; `home.schoolDay` for the school-day screens.
    CSHomeServices home;
    // Chat list, chats, chat settings and group members.
    CSChatScreenServices chat;
    // Camera list, live-video player and GL screen.
    CSCameraServices camera;

    // The values of the application with that delegate. Call after
    // applicationDidFinishLaunchingWithOptions (the engine exists then) and
    // before the first screen is shown.
    static CSScreenServices of(CSAppDelegate& app);
};

// Registers "Main", "Commercial" and "IM"; every screen they make gets its
// area's value from `services`.
void registerInterfaceFiles(const CSScreenServices& services);

// The application's chat data source: names and portraits of chat ids from
// the engine's session (read when asked, so it may be made before launch),
// its archive in the documents folder, the class group's picture from
// `imagesFolder`.
std::shared_ptr<WFIMDataSource> makeChatDataSource(CSAppDelegate& app, const QString& imagesFolder);
