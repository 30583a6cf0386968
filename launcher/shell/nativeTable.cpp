/*
 * Builds the launcher's single table of script-visible native functions: a constant array of
 * NativeRow entries, each made by native_row with a function's address as template argument and
 * the name the scripts call it by. The functions come from the included script-API and shell
 * headers, so a new native needs its header included here and a row added. Row order in the
 * initialiser is the registration order the script machine receives. Two pairs of names map to one
 * function each: setAttribute and setAttributeRaw both call set_element_attribute, and setText and
 * setTextRaw both call set_element_text, so each spelling in a script behaves the same.
 * launcher_native_table only exposes the array.
 */
#include "launcher/shell/nativeTable.h"

#include "launcher/script_api/cdnConfig.h"
#include "launcher/script_api/downloaderScriptFunctions.h"
#include "launcher/script_api/gameVersionCheck.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/launcherUpdate.h"
#include "launcher/script_api/launcherVersionCheck.h"
#include "launcher/script_api/localizationScriptFunctions.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/projectScriptFunctions.h"
#include "launcher/script_api/resourceScriptFunctions.h"
#include "launcher/script_api/scriptHttp.h"
#include "launcher/script_api/workerRoutines.h"
#include "launcher/shell/elementFunctions.h"
#include "launcher/shell/messageBoxes.h"
#include "launcher/shell/selfUpdater.h"
#include "prog/engine2/osApiWrappers/log.h"

namespace
{
// One row per native function, in registration order (171 when complete).
const NativeRow NATIVE_TABLE[] = {
  native_row<&exit_launcher>("exit"),
  native_row<&exitToUpdateLauncher>("exitToUpdateLauncher"),
  native_row<&set_control_state>("setControlState"),
  native_row<&get_control_state>("getControlState"),
  native_row<&enable_element>("enable"),
  native_row<&disable_element>("disable"),
  native_row<&is_element_enabled>("isEnabled"),
  native_row<&check_element>("check"),
  native_row<&uncheck_element>("uncheck"),
  native_row<&is_element_checked>("isChecked"),
  native_row<&show_element>("show"),
  native_row<&hide_element>("hide"),
  native_row<&display_element>("display"),
  native_row<&is_element_visible>("isVisible"),
  native_row<&element_exists>("exists"),
  native_row<&set_caption>("setCaption"),
  native_row<&set_element_html>("setHtml"),
  native_row<&set_element_html_raw>("setHtmlRaw"),
  native_row<&set_element_attribute>("setAttribute"),
  native_row<&set_element_attribute>("setAttributeRaw"),
  native_row<&set_style_attribute>("setStyleAttribute"),
  native_row<&set_element_text>("setText"),
  native_row<&set_element_text>("setTextRaw"),
  native_row<&set_value_int>("setValueInt"),
  native_row<&set_value_real>("setValueReal"),
  native_row<&set_value_str>("setValueStr"),
  native_row<&set_value_bool>("setValueBool"),
  native_row<&get_value_bool>("getValueBool"),
  native_row<&get_value_int>("getValueInt"),
  native_row<&get_value_str>("getValueStr"),
  native_row<&get_value_real>("getValueReal"),
  native_row<&script_include_script>("includeScript"),
  native_row<&script_compile_script>("compileScript"),
  native_row<&script_include_json>("includeJson"),
  native_row<&getGameNews>("getGameNews"),
  native_row<&httpPostJson>("httpPostJson"),
  native_row<&httpPostJsonSync>("httpPostJsonSync"),
  native_row<&setupCDN>("setupCDN"),
  native_row<&getGameDir>("getGameDir"),
  native_row<&removeTree>("removeTree"),
  native_row<&flushDebugFile>("flushDebugFile"),
  native_row<&shellExecute>("shellExecute"),
  native_row<&shellExecuteRaw>("shellExecuteRaw"),
  native_row<&executeProcess>("executeProcess"),
  native_row<&cleanupLogs>("cleanupLogs"),
  native_row<&script_get_default_language>("getDefaultLanguage"),
  native_row<&script_get_system_lang>("getSystemLang"),
  native_row<&script_get_system_sub_lang>("getSystemSubLang"),
  native_row<&script_get_system_location>("getSystemLocation"),
  native_row<&script_get_loc_text>("getLocText"),
  native_row<&script_get_loc_text_ex>("getLocTextEx"),
  native_row<&script_add_localization_with_lang>("addLocalizationWithLang"),
  native_row<&regValueExists>("regValueExists"),
  native_row<&getRegString>("getRegString"),
  native_row<&getRegInt>("getRegInt"),
  native_row<&deleteRegValue>("deleteRegValue"),
  native_row<&setRegString>("setRegString"),
  native_row<&setRegInt>("setRegInt"),
  native_row<&compareStrVersion>("compareStrVersion"),
  native_row<&infoMessage>("infoMessage"),
  native_row<&infoMessageUtf>("infoMessageUtf"),
  native_row<&errorMessage>("errorMessage"),
  native_row<&errorMessageUtf>("errorMessageUtf"),
  native_row<&questMessage>("questMessage"),
  native_row<&questMessageUtf>("questMessageUtf"),
  native_row<&forceWin32>("forceWin32"),
  native_row<&checkLauncherUpdates>("checkLauncherUpdates"),
  native_row<&updateLauncher>("updateLauncher"),
  native_row<&checkGameVersion>("checkGameVersion"),
  native_row<&compareGameVersions>("compareGameVersions"),
  native_row<&checkFilesFast>("checkFilesFast"),
  native_row<&updateGameVersion>("updateGameVersion"),
  native_row<&getLocalGameVersion>("getLocalGameVersion"),
  native_row<&uninstallGame>("uninstallGame"),
  native_row<&downloadFiles>("downloadFiles"),
  native_row<&forceSeeding>("forceSeeding"),
  native_row<&pauseDownload>("pauseDownload"),
  native_row<&resumeDownload>("resumeDownload"),
  native_row<&stopDownload>("stopDownload"),
  native_row<&setSeedingOn>("setSeedingOn"),
  native_row<&ignoreRunningExe>("ignoreRunningExe"),
  native_row<&overrideVypmaster>("overrideVypmaster"),
  native_row<&addCleanupMask>("addCleanupMask"),
  native_row<&addCleanupIgnoreMask>("addCleanupIgnoreMask"),
  native_row<&vypExist>("vypExist"),
  native_row<&purifyGame>("purifyGame"),
  native_row<&script_vyp_section_zip_handler>("vypSectionZipHandler"),
  native_row<&script_vyp_handle_zip_section>("vypHandleZipSection"),
  native_row<&script_mount_dir>("mountDir"),
  native_row<&script_get_resource>("getResource"),
  native_row<&zipFolder>("zipFolder"),
  native_row<&bdecodeFile>("bdecodeFile"),
  native_row<&forceHttpSeed>("forceHttpSeed"),
  native_row<&forceAddPeer>("forceAddPeer"),
  native_row<&setForeignCdnTimeout>("setForeignCdnTimeout"),
  native_row<&setDownloadLimit>("setDownloadLimit"),
  native_row<&setUploadLimit>("setUploadLimit"),
  native_row<&setDHT>("setDHT"),
  native_row<&setPeerExchange>("setPeerExchange"),
  native_row<&setUTP>("setUTP"),
  native_row<&setIncomingEncryption>("setIncomingEncryption"),
  native_row<&setOutcomingEncryption>("setOutcomingEncryption"),
  native_row<&setEncryptionLevel>("setEncryptionLevel"),
  native_row<&setPreferRc4>("setPreferRc4"),
  native_row<&enableContentPack>("enableContentPack"),
  native_row<&enableContentPacks>("enableContentPacks"),
  native_row<&setPackPriority>("setPackPriority"),
  native_row<&is_launched_from_steam>("is_launched_from_steam"),
  native_row<&getErrorDesc>("getErrorDesc"),
};
} // namespace

// Returns a span over the whole array with no copy and no allocation. The array has internal
// linkage, is constant and lives for the whole program, so a caller may keep the span as long as
// it likes. The row count is the number of initialisers above, so adding or removing a row needs
// no other change here.
std::span<const NativeRow> launcher_native_table() { return NATIVE_TABLE; }
