// Settings of a test's own libtorrent session that stays on this machine: it listens on the
// address a test names (e.g. "127.0.0.1:0") and DHT, LSD, UPnP and NAT-PMP are off. A test adds
// what its session needs besides (alerts, uTP, connection rules).
#pragma once

#include <libtorrent/settings_pack.hpp>

inline lt::settings_pack local_session_settings(const char *address)
{
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, address);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  return pack;
}
