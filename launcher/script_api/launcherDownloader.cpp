#include "launcher/script_api/launcherDownloader.h"

#include "vyplex/downloader/iVyplex2Downloader.h"

namespace
{
IVyplex2Downloader *downloader = nullptr;
}

IVyplex2Downloader *launcher_downloader() { return downloader; }

void set_launcher_downloader(IVyplex2Downloader *d)
{
  downloader = d;
  // The launcher's downloader starts with DHT off: only a script that asks for it (setDHT)
  // reaches beyond the trackers and seeds it was given.
  if (d)
    d->enableDht(false);
}
