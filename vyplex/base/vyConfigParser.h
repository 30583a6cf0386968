// VyConfigParser: one parse of configuration text into a VyConfig map.
//
// The text holds "key = value" lines (keys of letters, digits, '_' and ','; the value
// runs to the line end, trailing blanks cut), comment lines starting with '#' or ';', and
// the directives #ifdef, #ifndef, #elif, #else, #endif (one level, no nesting), #undef
// and #include "file" (relative to the base folder). Repeated keys accumulate values.
#pragma once

#include "vyplex/base/vyConfig.h"
#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VyConfigParser
{
public:
  // True when the whole text was processed without error and no conditional section is
  // left open. Values stored before an error stay in the map.
  bool parse(const std::vector<uint8_t> &text, VyConfig::Map &map, const VyPath &baseFolder);

private:
  // Scanner states.
  enum : uint32_t
  {
    SCAN_LINE = 0,  // comment or directive line
    SCAN_ENTRY = 1, // between entries
    SCAN_KEY = 2,
    SCAN_AFTER_KEY = 3,
    SCAN_AFTER_EQ = 4,
    SCAN_VALUE = 5,
  };
  // Condition states.
  enum : uint32_t
  {
    COND_NONE = 0,    // outside any conditional section
    COND_ACTIVE = 1,  // in the branch that applies
    COND_PENDING = 2, // no branch applied yet
    COND_DONE = 3,    // a branch has already applied
  };

  bool directive(std::string_view line, VyConfig::Map &map, const VyPath &baseFolder);
  void include(const std::string &name, VyConfig::Map &map, const VyPath &baseFolder);
  bool applies() const { return condition == COND_NONE || condition == COND_ACTIVE; }

  uint32_t scanner = SCAN_ENTRY;
  uint32_t condition = COND_NONE;
  size_t cursor = 0;
  // The files that include this text, outermost first, to refuse include cycles.
  std::vector<std::string> includers;
};
