// Reads arbitrary bytes as a game resource pack ("GRP2") and a texture pack ("DxP2"), both as an
// installed pack and as the copy of a new pack's head and header. The first byte picks the
// source. A malformed pack must be refused, never read out of bounds; an accepted one is walked
// (every name, item range and lookup) and must keep its ranges inside the pack and past its head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/shell/gameResPatcher/gameResPackInfo.h"
#include "prog/engine2/ioSys/memStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > (1 << 20))
    return 0;
  const PackSource source = (data[0] & 1) ? PackSource::HEADER_COPY : PackSource::INSTALLED;
  const uint8_t *bytes = data + 1;
  const int len = int(size - 1);
  volatile size_t sum = 0;
  {
    InPlaceMemLoadCB in(bytes, len);
    if (auto p = read_grp_pack(in, len, source, "fuzz.grp"))
    {
      for (size_t i = 0; i < p->records.size(); i++)
      {
        const GrpResRecord &r = p->records[i];
        if (r.size < 0 || r.ofs + r.size > p->packSize || (r.size > 0 && r.ofs < p->headCopy.size()))
          abort();
        if (const char *n = p->recordName(i))
          sum = sum + strlen(n) + size_t(p->findRes(n) >= 0);
      }
    }
  }
  {
    InPlaceMemLoadCB in(bytes, len);
    if (auto p = read_dxp_pack(in, len, source, "fuzz.dxp"))
    {
      for (size_t i = 0; i < p->textures.size(); i++)
      {
        const DxpTexture &t = p->textures[i];
        if (int64_t(t.ofs) + t.size + p->alignFill(i) > (source == PackSource::INSTALLED ? int64_t(len) + 8 : p->packSize))
          abort();
        sum = sum + strlen(p->names[i]) + size_t(p->findTex(p->names[i]) >= 0);
      }
    }
  }
  return 0;
}
