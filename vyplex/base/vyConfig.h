#pragma once

#include <map>
#include <set>
#include <string>

// Named options, each with one or more string values ("1" for a key given without a
// value). Keys and values are kept in byte order; a value given twice is stored once.
class VyConfig
{
public:
  typedef std::set<std::string> Values;
  typedef std::map<std::string, Values> Map;

  // "-key value" pairs; a key without value gets "1". False at a value without key
  // ("Unexpected parameter %s"), keeping what was stored before it.
  bool parseArgs(const char *const *args, int count, int first = 1);
  // "-key<sep>value" in one argument; "-key" alone gets "1". Arguments without a leading
  // dash are logged and skipped.
  void parseArgsSeparated(const char *const *args, int count, char separator, int first = 1);
  // "key:value" in one argument, or "-key value" pairs; stray values are logged and
  // skipped. Always true.
  bool parseArgsLenient(const char *const *args, int count, int first = 1);

  // The first value (smallest in byte order), or the empty string.
  const std::string &getString(const std::string &key) const;
  const std::string &getStringOr(const std::string &key, const std::string &defaultValue) const;
  // All values, or the empty set.
  const Values &getValues(const std::string &key) const;
  // "1", or "true", "yes", "on" in any letter case, are true; other values false; a missing
  // key or an empty value gives the default.
  bool getBool(const std::string &key, bool defaultValue = false) const;
  // atoi of the first value; the default when the key is missing or the value empty.
  int getInt(const std::string &key, int defaultValue = 0) const;
  // Logs "%s = %s" for every key and every one of its values.
  void dump() const;

  Map &map() { return map_; }
  const Map &map() const { return map_; }

private:
  void add(const std::string &key, const std::string &value) { map_[key].insert(value); }

  Map map_;
};
