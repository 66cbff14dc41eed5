// The command bridge's page-side scripts, injected into every frame of every
// window at document start.
#pragma once

namespace framework::gtk {

// The script world in which the bridge's sender is reachable. Page scripts
// live in another world and cannot reach the sender or this world's objects;
// they share only the DOM with it.
inline constexpr const char* kBridgeWorld = "pelko-bridge";
// The function of that world's window objects that sends a message to the
// program (web_process/bridge_sender.h), and the name of the user message it
// sends to the page's web view.
inline constexpr const char* kBridgeSender = "pelkoSend";
inline constexpr const char* kBridgeMessage = "pelko-bridge";

// Runs in the bridge's world: forwards the page's calls to the program with
// the frame's own address, which the page's scripts cannot change, and fetches
// channel messages for the document with a long poll.
extern const char* const kIsolatedClient;

// Runs in the page's world: window.__PELKO__ (invoke, Channel).
extern const char* const kPageClient;

}  // namespace framework::gtk
