// The JSON bridge: JSON text (read and written by JsonCpp) to script values and back.
//
// JSON to script: objects become tables, arrays arrays, null null, bools bools, integers 64-bit
// integers (an unsigned value above the signed range wraps), reals 32-bit floats, strings
// strings. Script to JSON: containers become objects and arrays, integers signed 64-bit
// integers, floats reals; values without a JSON form become their type texts ("<closure>" ...).
//
// Both directions stop at PIVON_JSON_MAX_DEPTH nested containers: a deeper text does not parse
// (as any other bad text), a deeper script value throws PivonError, and so does a script
// container that contains itself. All functions need the global VM (PivonVM) and run on its
// thread.
//
// JSON to script stays within the VM's memory budget: the JSON library's tree (bounded from
// the text before it is built) and every script value made from it count; past the budget the
// conversion throws PivonError "not enough memory" and leaves nothing behind.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <json/value.h>

// Containers nested deeper than this are refused in both directions.
constexpr int PIVON_JSON_MAX_DEPTH = 256;

// The converted root of the zero-terminated JSON text; an empty table (after a warning in the
// log) when the text does not parse, and also for a root that is a number, string or bool.
// Throws PivonError "not enough memory" past the memory budget.
PivonObject parse_json_to_script(const char *text);
// As above for a text of a given length (it may hold zero bytes inside strings).
PivonObject parse_json_to_script(const char *text, size_t len);

// The recursive converters: an object gives a table, an array an array, null gives null.
PivonObject json_object_to_script_table(const Json::Value &value);
PivonObject json_array_to_script_array(const Json::Value &value);

// The JSON text of a script value (styled: Json::StyledWriter, else Json::FastWriter) as a
// script string.
PivonObject script_value_to_json(const PivonObject &value, bool styled);
// A script container (table, class, array; an instance gives an empty object, null gives
// null) and any script value as JSON values.
Json::Value script_container_to_json(const PivonObject &value);
Json::Value script_value_to_json_value(const PivonObject &value);
