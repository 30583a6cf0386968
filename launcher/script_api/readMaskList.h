// The file-mask arguments of the purify function: a script array of strings, one string, or
// (where allowed) null, read into a list of text pointers.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <vector>

// A null value with nullAllowed: true, the list unchanged. An array: the list gets one entry
// per element (new entries ""), its strings' texts in order; an element that is no string logs
// "File mask must be string" and gives false (later entries stay ""). A string: the list is that
// one text. Anything else logs "Ignore mask must be array or string%s" (" or null" when null is
// allowed) and gives false. The texts belong to the script value: they stay valid while the
// value is held, that is during the native call that received it.
bool read_mask_list(const PivonObject &value, std::vector<const char *> &list, bool nullAllowed);
