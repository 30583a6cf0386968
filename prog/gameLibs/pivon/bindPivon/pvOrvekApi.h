// The table "orvek" and the engine root functions offered to scripts.
//
// orvek: runScript(path) -> bool, includeOnce(name), debug(text) (log channel "PIVN",
// "PV: %s"), logerr(text) (error level), fatal(text), assert(cond), assertf(cond, text),
// debug_dump_stack(), getCurTime() -> milliseconds.
// Root table: od_file_exist(name) -> bool, find_files(mask) -> [names],
// find_files_ex(mask, limit = -1) -> [{name, isDirectory, isReadOnly, isHidden, isSystem, size,
// accessTime, modifyTime, metadataTime}], load_template_text(name) -> text of name + ".tpl" from
// the mounted packs, tracevar(container, key) -> text.
//
// A script never ends the process through these: orvek.fatal logs "PV fatal error:" with the
// call stack and raises a script error with the text.
#pragma once

// Fills the table "orvek" of the root table (made when missing; an existing one is reused and
// its functions replaced) and adds the root functions. The global VM must be open.
void register_orvek_script_api();
