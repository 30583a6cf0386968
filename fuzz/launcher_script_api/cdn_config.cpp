// The CDN configuration answer of the update service: any bytes parse or are refused without a
// fault, and the script's table made from a parsed answer reads back to the same trackers, local
// trackers and speeds, with every HTTP seed tier at least 1.
#include "launcher/script_api/cdnConfig.h"
#include "vyplex/base/vyJson.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  VyJson reader;
  if (!reader.parse(VyParserVal::Bytes(data, data + size)))
    return 0;
  const CdnConfig config = cdn_config_from_answer(reader.root);
  const CdnTable table = cdn_table_from_answer(reader.root, config);
  CdnConfig back = config;
  cdn_config_from_table(table, back);
  if (back.trackers != config.trackers || back.localTrackers != config.localTrackers)
    abort();
  if (back.speedMin != (config.speedMin < 0 ? 0 : config.speedMin) ||
      back.speedGood != (config.speedGood < 0 ? 0 : config.speedGood))
    abort();
  for (const CdnConfig::HttpSeed &seed : back.httpSeeds)
    if (seed.tier < 1 || seed.url.empty())
      abort();
  for (const CdnConfig::HttpSeed &seed : config.httpSeeds)
    if (seed.tier < 1 || seed.url.empty())
      abort();
  return 0;
}
