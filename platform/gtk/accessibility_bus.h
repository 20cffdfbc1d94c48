// Starting the accessibility bus early. Before it starts the first web process, WebKit
// asks the session bus for the accessibility bus's address (org.a11y.Bus GetAddress) and
// waits for the answer on the event-loop thread. Where that bus is not running yet, the
// session bus starts it then, and the first page waits for it (60-70 ms here).
#pragma once

namespace platform::gtk {

// Sends the same question now, without waiting for its answer, so that the bus starts
// while the toolkit and the web context are set up and WebKit's own question is answered
// at once. Nothing is asked where WebKit would not ask (AT_SPI_BUS_ADDRESS set) or where
// no session bus is named (nothing is started to find one). Call before the toolkit
// starts; its own connection goes once the answer is in.
void warm_accessibility_bus();

}  // namespace platform::gtk
