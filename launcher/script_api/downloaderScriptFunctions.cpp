/*
 * Passes script settings to the process-wide downloader from launcher_downloader(), and each
 * setter returns without effect while there is none. Seeds and peers are checked before they reach
 * it, and only a given but bad value is logged. Rate limits pass through script_rate_limit, so a
 * 64-bit script value fits the downloader's 32-bit limit.
 */
#include "launcher/script_api/downloaderScriptFunctions.h"

#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/peerAddress.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/downloader/iVyplex2Downloader.h"

namespace
{
// An absent or empty URL is skipped silently; only one that fails is_valid_seed_url is logged.
void add_seed(IVyplex2Downloader *d, const char *url)
{
  if (!url || !*url)
    return;
  if (!is_valid_seed_url(url))
  {
    debug("Refused web seed %s: not an http or https URL of a host", url);
    return;
  }
  d->addSeed(url);
}
} // namespace

void forceHttpSeed(PivonObject urls)
{
  IVyplex2Downloader *d = launcher_downloader();
  if (!d)
    return;
  // Only a string or an array is taken; other value types, and array items that are not strings,
  // are ignored without a log line.
  if (urls.valueType() == OT_STRING)
    add_seed(d, urls.asString());
  else if (urls.valueType() == OT_ARRAY)
    for (PVInteger i = 0; i < urls.length(); ++i)
    {
      PivonObject item = urls.slotValue(i);
      if (item.valueType() == OT_STRING)
        add_seed(d, item.asString());
    }
}

bool forceAddPeer(const char *host, int port)
{
  // An empty host or port 0 fails without a log line, so only a given but bad pair reaches the
  // logged check.
  if (!host || !*host || port == 0)
    return false;
  if (!is_valid_peer_host(host) || !is_valid_peer_port(port))
  {
    debug("Refused peer %s:%d", host, port);
    return false;
  }
  IVyplex2Downloader *d = launcher_downloader();
  if (d)
    d->addForcedPeer(host, port);
  // True once the pair passes the checks, even when there is no downloader to take it.
  return true;
}

void setForeignCdnTimeout(int timeout)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setForeignCdnTimeout(timeout);
}

uint32_t script_rate_limit(int64_t bytesPerSecond)
{
  // Zero and negative rates both mean no limit; e.g. 3,000,000,000 becomes 2,147,483,647, while
  // 1,000,000 passes unchanged.
  if (bytesPerSecond <= 0)
    return 0;
  return uint32_t(bytesPerSecond < SCRIPT_RATE_LIMIT_MAX ? bytesPerSecond : SCRIPT_RATE_LIMIT_MAX);
}

void setDownloadLimit(int64_t bytesPerSecond)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setDownloadLimit(script_rate_limit(bytesPerSecond));
}

void setUploadLimit(int64_t bytesPerSecond)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setUploadLimit(script_rate_limit(bytesPerSecond));
}

void setDHT(bool on)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->enableDht(on);
}

void setPeerExchange(bool on)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->enablePeerExchange(on);
}

void setUTP(bool on)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->enableUtp(on);
}

void setIncomingEncryption(bool forced)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setEncryptionIn(forced);
}

void setOutcomingEncryption(bool forced)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setEncryptionOut(forced);
}

void setEncryptionLevel(int level)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setEncryptionLevel(level);
}

void setPreferRc4(bool prefer)
{
  if (IVyplex2Downloader *d = launcher_downloader())
    d->setPreferRc4(prefer ? 1 : 0);
}
