#include "launcher/shell/nativeTable.h"

#include "launcher/script_api/downloaderScriptFunctions.h"
#include "launcher/script_api/localizationScriptFunctions.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/projectScriptFunctions.h"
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
  native_row<&forceWin32>("forceWin32"),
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
  native_row<&getErrorDesc>("getErrorDesc"),
};
} // namespace

std::span<const NativeRow> launcher_native_table() { return NATIVE_TABLE; }
