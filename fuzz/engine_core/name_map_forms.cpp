// Arbitrary bytes as the stream forms of the name maps (linear, compact hashed, bucketed hashed),
// in both byte orders and with matching or different bucket counts: counts and lengths must be
// checked against the stream, and a refused or truncated form must leave nothing behind.
#include <cstddef>
#include <cstdint>

#include "prog/engine2/ioSys/hashNameMap.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/nameIdRemap.h"
#include "prog/engine2/ioSys/nameMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  const uint8_t sel = data[0];
  const bool native = sel & 1;
  const int buckets = 1 << ((sel >> 4) & 7); // 1..128
  InPlaceMemLoadCB in(data + 1, int(size - 1));
  try
  {
    switch ((sel >> 1) & 3)
    {
      case 0:
      {
        NameMap m;
        if (m.load(in, native))
          for (int i = 0; i < m.nameCount(); i++)
            m.getNameId(m.getName(i));
        break;
      }
      case 1:
      case 2:
      {
        HashNameMap m(buckets, default_allocator, string_allocator);
        NameIdRemap remap;
        bool ok = ((sel >> 1) & 3) == 1 ? m.loadCompact(in, native, remap) : m.loadBucketed(in, native, remap);
        if (ok)
          for (int id = 0; id < 4096; id++)
          {
            int mapped = remap.empty() ? id : name_id_remap_get(remap, id);
            if (const char *n = m.getName(mapped))
              m.getNameId(n);
          }
        break;
      }
      default:
      {
        HashNameMap m(buckets, default_allocator, string_allocator);
        NameIdRemap remap;
        if (m.loadCompact(in, native, remap))
        {
          DynamicMemGeneralSaveCB out(default_allocator);
          m.saveBucketed(out, native);
        }
        break;
      }
    }
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  catch (const IGenSave::SaveException &)
  {
  }
  return 0;
}
