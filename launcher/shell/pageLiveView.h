// The page's live view on this machine: with the environment setting VELKRIN_LIVE_VIEW=1 the
// launcher asks the UI kit to serve its page to a browser on 127.0.0.1 (the kit's driver
// table, "UiKitDriverAPI") and logs the view's URL as "Live view: <url>". What the browser sends
// (clicks, check-box toggles, selections) is taken in by the kit's share of each pass of the
// message loop (uiKitPump.h). Main thread only.
#pragma once

// Starts the view when asked and the window exists; false when it is not running.
bool start_page_live_view();
// Stops the view (nothing when none runs).
void stop_page_live_view();
