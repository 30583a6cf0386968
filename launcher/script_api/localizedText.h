// The "@loc:" substitution of the page text. Wherever a translated text belongs, the page holds
// "@loc:" + key + '@'; the substitution replaces each such placeholder by the key's translation
// from the loaded localization table (exact lookup), or by the key itself when the table lacks
// it (the localization module logs a missing key once). The key is every byte up to the next
// '@' (it may be empty); a "@loc:" without a later '@' and everything after it stay as they are.
//
// The page is HTML and a placeholder stands in text or in an attribute value, so a translation
// is inserted as text: its '&', '<', '>', '"' and '\'' become character references, and nothing
// of a translation can become markup or end an attribute. The key itself (which comes from the
// page) is inserted unchanged. With quoteSafe set, a translation holding a quote character is
// replaced by its key instead.
//
// The result lives in one process-wide buffer that each substitution replaces. Main thread only.
#pragma once

#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <memory>
#include <string_view>

class IGenLoad;

// Substitutes the text (its used length counts the terminating zero); the search for
// placeholders stops at the first zero byte, the bytes after it are kept.
void localize_text(const String &text, bool quoteSafe);
void localize_text(std::string_view text, bool quoteSafe);
// The result of the last substitution (valid until the next one).
std::string_view localized_text_result();

// A new stream over the result of substituting the stream's bytes; valid until the next
// substitution. An empty stream, or one whose first byte is zero, gives an empty result.
std::unique_ptr<InPlaceMemLoadCB> make_localized_loader(const MemGeneralLoadCB &stream, bool quoteSafe);
// The same from the rest of any input stream (at most 20,971,520 bytes are read); the result is
// also copied into *target when it is given.
std::unique_ptr<InPlaceMemLoadCB> make_localized_loader_from_stream(IGenLoad &input, String *target);

// The text of a key: its translation, or the key itself (a stable copy) when absent.
const char *localized_key_text(const char *key);
