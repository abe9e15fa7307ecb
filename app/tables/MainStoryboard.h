// The interface files of the application as registration tables.
#pragma once

// Registers "Main", "Commercial" and "IM".
void registerInterfaceFiles();
// Draws stand-in images for the names the built screens use (buttons, form
// backgrounds, the root background) when no image file has them.
void installStandInImages();

