#include "launcher/shell/nativeTable.h"

#include "launcher/script_api/localizationScriptFunctions.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/resourceScriptFunctions.h"
#include "prog/engine2/osApiWrappers/log.h"

namespace
{
// One row per native function, in registration order (171 when complete).
const NativeRow NATIVE_TABLE[] = {
  native_row<&script_include_script>("includeScript"),
  native_row<&script_compile_script>("compileScript"),
  native_row<&script_include_json>("includeJson"),
  native_row<&flushDebugFile>("flushDebugFile"),
  native_row<&script_get_default_language>("getDefaultLanguage"),
  native_row<&script_get_system_lang>("getSystemLang"),
  native_row<&script_get_system_sub_lang>("getSystemSubLang"),
  native_row<&script_get_system_location>("getSystemLocation"),
  native_row<&script_get_loc_text>("getLocText"),
  native_row<&script_get_loc_text_ex>("getLocTextEx"),
  native_row<&script_add_localization_with_lang>("addLocalizationWithLang"),
  native_row<&script_vyp_section_zip_handler>("vypSectionZipHandler"),
  native_row<&script_vyp_handle_zip_section>("vypHandleZipSection"),
  native_row<&script_mount_dir>("mountDir"),
  native_row<&script_get_resource>("getResource"),
};
} // namespace

std::span<const NativeRow> launcher_native_table() { return NATIVE_TABLE; }
