// The page's live view on this machine: with the environment setting VELKRIN_LIVE_VIEW=1 the
// launcher asks the UI kit to serve its page to a browser on 127.0.0.1 (the kit's driver
// table, "UiKitDriverAPI") and logs the view's URL as "Live view: <url>". While the view
// runs, each pass of the message loop lets the kit take in what the browser sent (clicks,
// check-box toggles, selections) and fire its element timers. Main thread only.
#pragma once

// Starts the view when asked and the window exists; false when it is not running.
bool start_page_live_view();
// One pass of the kit's queued work, without waiting; nothing when no view runs.
void pump_page_live_view();
// Stops the view (nothing when none runs).
void stop_page_live_view();
