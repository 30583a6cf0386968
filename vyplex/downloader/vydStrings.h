// VydStrings: the library's IVyplex2Strings, an owned vector of texts.
#pragma once

#include "vyplex/session/iVyplex2Strings.h"

#include <string>
#include <vector>

class VydStrings final : public IVyplex2Strings
{
public:
  VydStrings() = default;
  explicit VydStrings(std::vector<std::string> texts) : items(std::move(texts)) {}

  // release deletes the object itself, so it must have been made with new and must not be used
  // afterwards.
  void release() override { delete this; }
  uint32_t size() const override { return uint32_t(items.size()); }
  // An index past the end gives null instead of throwing.
  const char *get(uint32_t index) const override { return index < items.size() ? items[index].c_str() : nullptr; }

  std::vector<std::string> items;
};
