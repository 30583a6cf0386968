// Texture names with option suffixes from arbitrary text: decoding never reads out of bounds,
// and whatever decodes encodes to a valid name that decodes again.
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/textureMetaData.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string name((const char *)data, size);
  name = name.c_str(); // cut at the first NUL
  TextureMetaData m;
  String stripped;
  (void)TextureMetaData::findBaseTexName(name.c_str());
  (void)TextureMetaData::stripFileName(name.c_str(), &stripped);
  const char *plain = m.decodeFileName(name.c_str(), &stripped);
  if (!plain)
    return 0;
  String encoded;
  const char *enc = m.encodeFileName(plain, &encoded);
  if (!enc)
    abort(); // a decoded suffix is always valid
  // The encoded name decodes again (unless its base name holds a '?', which the last-'?' rule
  // reads as another suffix, or default options leave a name that holds a '?' as it is).
  TextureMetaData again;
  String stripped2;
  if (!again.decodeFileName(enc, &stripped2) && !(m.baseTex && strchr(m.baseTex, '?')) && !strchr(plain, '?'))
    abort();
  return 0;
}
