// VyConfig: the updater library's named options, each with one or more string values ("1" for a
// key given without a value), filled from command-line arguments or configuration text files
// (see VyConfigParser). Keys and values are kept in byte order; a value given twice is stored
// once. Readers answer a missing key with an empty value or the caller's default, never an error.
//
// A plain value object without a lock: fill it on one thread, then share it only for reading.
// Stray arguments and faults in a text are logged through vy_log; where a method answers with a
// bool, false means the input was refused. Nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class VyPath;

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
  // A copy, so that a temporary default never leaves a dangling reference behind.
  std::string getStringOr(const std::string &key, const std::string &defaultValue) const;
  // All values, or the empty set.
  const Values &getValues(const std::string &key) const;
  // "1", or "true", "yes", "on" in any letter case, are true; other values false; a missing
  // key or an empty value gives the default.
  bool getBool(const std::string &key, bool defaultValue = false) const;
  // The first value as a whole decimal int (blanks around it allowed); the default when
  // the key is missing or the value is empty, not a number, has trailing junk or overflows.
  int getInt(const std::string &key, int defaultValue = 0) const;
  // Logs "%s = %s" for every key and every one of its values.
  void dump() const;

  // Configuration text files (key = value lines, comments, #ifdef/#include directives;
  // see VyConfigParser). Both loaders empty the map first and take includes relative to
  // the file's folder; false when the file cannot be read or its text is wrong.
  bool loadFile(const VyPath &path);
  // Every name is given the value "1" before the file is read.
  bool loadFileWithDefines(const VyPath &path, const std::set<std::string> &defines);
  // Parses configuration text into the map (emptied first when `clear` is set).
  bool parseBuffer(const std::vector<uint8_t> &text, const VyPath &baseFolder, bool clear);
  bool parseBuffer(const std::vector<uint8_t> &text, bool clear);

  Map &map() { return map_; }
  const Map &map() const { return map_; }

private:
  void add(const std::string &key, const std::string &value) { map_[key].insert(value); }

  Map map_;
};
