#include "launcher/script_api/launcherDownloader.h"

namespace
{
IVyplex2Downloader *downloader = nullptr;
}

IVyplex2Downloader *launcher_downloader() { return downloader; }

void set_launcher_downloader(IVyplex2Downloader *d) { downloader = d; }
