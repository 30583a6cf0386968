// The script functions that set the launcher's downloader: forced web seeds and peers, the
// foreign CDN time-out, speed limits, DHT, peer exchange, uTP and encryption. Each calls one
// setting of the process-wide downloader; nothing happens while there is none. Main thread only.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

// A URL or an array of URLs; each must be an http or https URL (others are logged and skipped).
void forceHttpSeed(PivonObject urls);
// False (nothing done) for a host that is no host name or address, or a port outside 1-65535.
bool forceAddPeer(const char *host, int port);
void setForeignCdnTimeout(int timeout);
void setDownloadLimit(int bytesPerSecond);
void setUploadLimit(int bytesPerSecond);
void setDHT(bool on);
void setPeerExchange(bool on);
void setUTP(bool on);
// true: encryption of incoming (outgoing) connections is forced; false: it is allowed.
void setIncomingEncryption(bool forced);
void setOutcomingEncryption(bool forced);
void setEncryptionLevel(int level);
void setPreferRc4(bool prefer);
