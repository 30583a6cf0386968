// The process-wide project downloader the launcher creates at init and releases at exit. The
// game projects, their script functions and the CDN settings reach it here. Main thread only.
#pragma once

class IVyplex2Downloader;

// Null until the launcher has created it (and again after it has been released).
IVyplex2Downloader *launcher_downloader();
// Keeps the downloader and switches its DHT off (a script may switch it on again).
void set_launcher_downloader(IVyplex2Downloader *downloader);
