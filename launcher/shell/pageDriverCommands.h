// The page on the driver channel: with a driver connected (VELKRIN_APP_DRIVER), a test reads
// and presses the launcher's page through the UI kit's driver table ("UiKitDriverAPI"):
//   page-text <selector>    answered "page <the element's text>"
//   page-value <selector>   answered "page <the element's integer value>"
//   page-click <selector>   a click, as a user's; answered "page clicked"
// "page-none <selector>" answers a selector that matches nothing, or a page not shown yet.
// Main thread only (the channel applies commands between loop passes).
#pragma once

// Makes the channel hand the page commands to the kit.
void install_page_driver_commands();
