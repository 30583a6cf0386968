// Named-folder locations read from a DataBlock. It lives in engine_config, above the BLK
// store, so that the core itself does not link the BLK store.
#include "prog/engine2/osApiWrappers/foldersRegistry.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"

void load_locations_from_blk(const DataBlock *blk)
{
  if (!game_folder_name_set() || !blk)
    return;
  for (int i = 0; i < blk->paramCount(); i++)
    if (blk->getParamType(i) == TYPE_STRING)
      add_location(blk->getName(blk->getParamNameId(i)), blk->getStrByIndex(i), true);
}
