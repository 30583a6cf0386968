// The launcher's table of native functions: its rows keep the registration order of the 171
// script functions, each name at most once, each row with a dispatcher and an implementation.
#include "launcher/shell/nativeTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// The script functions in registration order.
const char *const REGISTRATION_ORDER[] = {
  "exit", "exitToUpdateLauncher", "debug", "sleep", "setControlState", "getControlState", "enable", "disable",
  "isEnabled", "check", "uncheck", "isChecked", "show", "hide", "display", "isVisible", "exists",
  "isBackground", "minimize", "minimizeToTray", "setTrayIconTooltip", "displayTrayBalloon", "getRegPath",
  "pingHost", "pingHostAsync", "isMandatoryLaunchFromArc", "getDmmUserId", "getDmmToken", "setCaption",
  "setHtml", "setHtmlRaw", "setAttribute", "setAttributeRaw", "setStyleAttribute", "setText", "setTextRaw",
  "setValueInt", "setValueReal", "setValueStr", "setValueBool", "setValue", "getValueBool", "getValueInt",
  "getValueStr", "getValueReal", "getValue", "includeScript", "compileScript", "includeJson", "getGameNews",
  "httpPostJson", "httpPostJsonSync", "setupCDN", "updateCarousel", "makeFullPath", "isFullPath", "getFolder",
  "getGameDir", "findAllFiles", "findAllDirs", "fileExists", "loadTextFile", "saveFile", "removeFile",
  "removeTree", "flushDebugFile", "shellExecute", "shellExecuteAsync", "shellExecuteRaw", "executeProcess",
  "executeProcessAndWait", "executeProcessAndWaitAsync", "setRunExeOnExit", "cleanupLogs",
  "getLauncherLogPath", "getDefaultLanguage", "getSystemLang", "getSystemSubLang", "getSystemLocation",
  "getLocText", "getLocTextEx", "addLocalizationWithLang", "regKeyExists", "regValueExists", "getRegString",
  "getRegInt", "deleteRegKey", "deleteRegValue", "setRegString", "setRegInt", "compareStrVersion",
  "getResolutions", "getDefResolution", "infoMessage", "infoMessageUtf", "errorMessage", "errorMessageUtf",
  "questMessage", "questMessageUtf", "restartLauncher", "isWindows64", "isWindowsXP", "isWindows10OrGreater",
  "haveSSE41", "forceWin32", "isAdmin", "getSystemIdInt", "getCommandLine", "setLauncherId",
  "checkLauncherUpdates", "updateLauncher", "selfUpdateFallback", "getLauncherVersion", "setMacGameFolder",
  "setEpicApi", "getEpicToken", "checkGameVersion", "compareGameVersions", "checkFilesFast", "updateVyp",
  "updateGameVersion", "getLocalGameVersion", "uninstallGame", "downloadFiles", "forceSeeding",
  "pauseDownload", "resumeDownload", "stopDownload", "setSeedingOn", "ignoreRunningExe", "overrideVypmaster",
  "addCleanupMask", "addCleanupIgnoreMask", "vypExist", "purifyGame", "vypSectionZipHandler",
  "vypHandleZipSection", "mountDir", "mountPlugin", "getResource", "zipFolder", "bdecodeFile",
  "enableBgUpdate", "bgUpdateWasUsed", "uninstallBgUpdate", "forceHttpSeed", "forceAddPeer",
  "setForeignCdnTimeout", "setDownloadLimit", "setUploadLimit", "setDHT", "setPeerExchange", "setUTP",
  "setIncomingEncryption", "setOutcomingEncryption", "setEncryptionLevel", "setPreferRc4", "enableContentPack",
  "enableContentPacks", "setPackPriority", "is_launched_from_steam", "get_steam_appid", "setAutoexecution",
  "getTimeDiff", "isNvidia", "getGpuNameUnderscore", "getGpuInfo", "getErrorDesc", "backgroundComplete",
  "statsdCount", "dllExportExist",
};

// The table's rows must appear in REGISTRATION_ORDER as a subsequence: the cursor `at` only moves
// forward, so a row may skip names the table lacks but can never step back. For example, rows
// "debug" then "exit" fail, because the search for "exit" starts at index 2 and runs off the end.
TEST(NativeTableOrder, RowsFollowTheRegistrationOrder)
{
  // This pins the list at 171 names, so an accidental edit of the list fails the build.
  static_assert(std::size(REGISTRATION_ORDER) == 171);
  std::set<std::string> seen;
  size_t at = 0;
  for (const NativeRow &row : launcher_native_table())
  {
    // The name is checked before anything else because strcmp and the set insert below both need a
    // valid string.
    ASSERT_NE(row.name, nullptr);
    EXPECT_NE(row.dispatcher, nullptr) << row.name;
    EXPECT_NE(row.impl, nullptr) << row.name;
    // After a match, `at` stays on the matched name instead of moving past it, so a repeated row
    // would pass the order check; this set is what rejects duplicates.
    EXPECT_TRUE(seen.insert(row.name).second) << row.name << " twice";
    // This skips the listed names that the table does not register.
    while (at < std::size(REGISTRATION_ORDER) && strcmp(REGISTRATION_ORDER[at], row.name) != 0)
      ++at;
    // Reaching the end means the name is either absent from the list or comes before an earlier
    // row's name.
    ASSERT_LT(at, std::size(REGISTRATION_ORDER)) << row.name << " is out of order or no native of the launcher";
  }
  // This already follows from the two checks above, since each row maps to a distinct name of the
  // list.
  EXPECT_LE(launcher_native_table().size(), std::size(REGISTRATION_ORDER));
}
} // namespace
