// The UI kit's share of each pass of the message loop: the kit takes in what reached it from
// other threads (resources answered on HTTP threads, the live view's actions) and fires its
// element timers that are due (the carousel's rotation, every behaviour's tick), whether or
// not the live view runs. Main thread only.
#pragma once

// One pass without waiting; nothing before the window exists or when the kit has no driver.
void pump_ui_kit();
