// The interface files of the application as registration tables.
#pragma once

// Registers "Main", "Commercial" and "IM".
void registerInterfaceFiles();
// Draws stand-in images for the names the built screens use (buttons, form
// backgrounds, the root background) when no image file has them.
void installStandInImages();

class CSPavoEngine;
// Installs the REST client (and its account requests) for the engine's set-up.
void installRestClient();
// Connects the engine's update checks to the module badge checks.
void installUpdateChecks(CSPavoEngine* engine);
