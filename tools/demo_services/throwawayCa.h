// The demo's throwaway certificate authority: made fresh at every start, it signs the update
// service's certificate for 127.0.0.1 and localhost. The launcher trusts only this CA's
// certificate (laid into its bundle as its CA file), so the demo's HTTPS stays verified.
#pragma once

#include <string>

struct ThrowawayCa
{
  // The CA certificate (PEM): what the client trusts.
  std::string caFile;
  // The server's private key followed by its certificate (PEM), as CivetWeb takes them.
  std::string serverPem;
};

// Makes a P-256 CA and a server certificate signed by it (SANs IP 127.0.0.1 and DNS localhost,
// valid from an hour ago for two days), writes "ca.crt" and "server.pem" into `folder` (the key
// file readable by the owner only). False with the reason in `error` on failure.
bool make_throwaway_ca(const std::string &folder, ThrowawayCa &out, std::string &error);
