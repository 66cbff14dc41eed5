// The web-process half of the bridge's transport, for an application's
// web-process extension (which calls start_bridge_sender() as it starts).
//
// The bridge's client runs in a script world of its own (kBridgeWorld). Made
// here first, that world is the one WebKit runs the client in, and every
// window object of it, in every frame, gets the function kBridgeSender:
//   kBridgeSender(header, args)  a promise of the program's answer text
// It sends the two texts to the page's web view as a user message
// (kBridgeMessage, parameters "(ss)") and settles with its reply: resolved
// with the reply's text, rejected with a reason when there is none (the view
// is gone, the web process is leaving). Anything but two strings is sent with
// no parameters, which the program answers as a malformed message. The
// page's own world, and every other world, never see the function.
#pragma once

#include <webkit/webkit-web-process-extension.h>

namespace framework::gtk {

void start_bridge_sender(WebKitWebProcessExtension* extension);

}  // namespace framework::gtk
