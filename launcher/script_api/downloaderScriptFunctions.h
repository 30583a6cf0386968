// The script functions that set the launcher's downloader: forced web seeds and peers, the
// foreign CDN time-out, speed limits, DHT, peer exchange, uTP and encryption. Each calls one
// setting of the process-wide downloader; nothing happens while there is none. Main thread only.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <cstdint>

// A URL or an array of URLs; each must be an http or https URL (others are logged and skipped).
void forceHttpSeed(PivonObject urls);
// False (nothing done) for a host that is no host name or address, or a port outside 1-65535.
bool forceAddPeer(const char *host, int port);
void setForeignCdnTimeout(int timeout);
// Speed limits in bytes per second, 0 for none. The downloader takes at most
// SCRIPT_RATE_LIMIT_MAX (2 GiB/s, beyond any real link): a higher rate is lowered to it rather
// than cut to its low 32 bits, and a negative one means no limit.
constexpr int64_t SCRIPT_RATE_LIMIT_MAX = INT32_MAX;
uint32_t script_rate_limit(int64_t bytesPerSecond);
void setDownloadLimit(int64_t bytesPerSecond);
void setUploadLimit(int64_t bytesPerSecond);
void setDHT(bool on);
void setPeerExchange(bool on);
void setUTP(bool on);
// true: encryption of incoming (outgoing) connections is forced; false: it is allowed.
void setIncomingEncryption(bool forced);
void setOutcomingEncryption(bool forced);
void setEncryptionLevel(int level);
void setPreferRc4(bool prefer);
