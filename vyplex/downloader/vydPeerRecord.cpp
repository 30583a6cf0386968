/*
 * Turns the torrent library's view of one connection into the fixed-layout VydPeerRecord. The
 * record is zeroed first, the two texts (address and client name) are copied by
 * vyd_copy_text_field, and each library flag or source bit becomes a 0 or 1 byte.
 */
#include "vyplex/downloader/vydPeerRecord.h"

#include <libtorrent/peer_info.hpp>

#include <cstring>
#include <string>

void vyd_copy_text_field(char *field, size_t size, const char *text, size_t length)
{
  if (size == 0)
    return;
  // At most size - 1 bytes are copied, so a terminating zero always fits: with a 32-byte field and
  // a 40-byte text, n starts at 31.
  size_t n = length < size - 1 ? length : size - 1;
  // Do not leave half of a multi-byte character at the end.
  if (n < length)
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
      --n;
  std::memcpy(field, text, n);
  // Zeroing the rest of the field writes the terminator and leaves no leftover bytes in a record
  // whose layout is part of the interface.
  std::memset(field + n, 0, size - n);
}

void vyd_fill_peer_record(VydPeerRecord &r, const libtorrent::peer_info &info)
{
  namespace lt = libtorrent;
  // Zeroing covers padding bytes and any field the library leaves unset.
  std::memset(&r, 0, sizeof r);
  const std::string address = info.ip.address().to_string();
  vyd_copy_text_field(r.address, sizeof r.address, address.data(), address.size());
  r.port = info.ip.port();
  r.downloadRate = info.payload_down_speed;
  r.uploadRate = info.payload_up_speed;
  r.totalDownloaded = info.total_download;
  r.totalUploaded = info.total_upload;
  r.fromTracker = (info.source & lt::peer_info::tracker) ? 1 : 0;
  r.fromDht = (info.source & lt::peer_info::dht) ? 1 : 0;
  r.fromPex = (info.source & lt::peer_info::pex) ? 1 : 0;
  r.fromLsd = (info.source & lt::peer_info::lsd) ? 1 : 0;
  r.fromResumeData = (info.source & lt::peer_info::resume_data) ? 1 : 0;
  const lt::peer_flags_t f = info.flags;
  r.choked = (f & lt::peer_info::choked) ? 1 : 0;
  r.remoteChoked = (f & lt::peer_info::remote_choked) ? 1 : 0;
  r.localConnection = (f & lt::peer_info::local_connection) ? 1 : 0;
  // The queued flag (bit 8) is no longer set by the library; the bit is read as is.
  r.queued = (f & lt::peer_flags_t(1u << 8)) ? 1 : 0;
  r.connecting = (f & lt::peer_info::connecting) ? 1 : 0;
  r.handshake = (f & lt::peer_info::handshake) ? 1 : 0;
  r.onParole = (f & lt::peer_info::on_parole) ? 1 : 0;
  r.snubbed = (f & lt::peer_info::snubbed) ? 1 : 0;
  r.holePunched = (f & lt::peer_info::holepunched) ? 1 : 0;
  r.seed = (f & lt::peer_info::seed) ? 1 : 0;
  r.failCount = info.failcount;
  vyd_copy_text_field(r.client, sizeof r.client, info.client.data(), info.client.size());
  // Connection types are bit flags in this library version.
  if (info.connection_type & lt::peer_info::web_seed)
    r.connectionKind = VydPeerRecord::kindWebSeed;
  else if (info.connection_type & lt::peer_info::http_seed)
    r.connectionKind = VydPeerRecord::kindHttpSeed;
  else if (f & lt::peer_info::utp_socket)
    r.connectionKind = VydPeerRecord::kindUtp;
  else
    r.connectionKind = VydPeerRecord::kindTcp;
  // Fields from here on are copied as the library reports them, with no conversion.
  r.sendQuota = info.send_quota;
  r.peakDownloadRate = info.download_rate_peak;
  r.roundTripTime = info.rtt;
}
