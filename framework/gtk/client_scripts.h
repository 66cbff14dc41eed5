// The command bridge's page-side scripts, injected into every frame of every
// window at document start.
#pragma once

namespace framework::gtk {

// The script world in which the bridge's message handler is reachable. Page
// scripts live in another world and cannot reach the handler or this world's
// objects; they share only the DOM with it.
inline constexpr const char* kBridgeWorld = "pelko-bridge";
inline constexpr const char* kBridgeHandler = "pelko";

// Runs in the bridge's world: forwards the page's calls to the handler with
// the frame's own address, which the page's scripts cannot change, and fetches
// channel messages for the document with a long poll.
extern const char* const kIsolatedClient;

// Runs in the page's world: window.__PELKO__ (invoke, Channel).
extern const char* const kPageClient;

}  // namespace framework::gtk
