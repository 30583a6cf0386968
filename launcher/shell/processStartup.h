// The process start: the program's main (time base, argument copy, crash handlers, base paths,
// working folder, the launcher's log file and the hand-over to the application object), the
// launcher log file with the clean-up of old logs, the application bundle and its resources,
// the CA bundle of HTTPS hosts, and the build version.
#pragma once

#include "prog/engine2/coreUtil/engineString.h"
#include "vyplex/base/vyPath.h"

#include <ctime>
#include <string>

// Size of every path buffer of start-up: paths of at most 515 characters.
constexpr int kStartupPathSize = 516;

// The real path of the running executable (argv[0] after main has run).
extern char launcher_executable_path[kStartupPathSize];

// The program's main.
int launcher_main(int argc, char **argv);

// Opens the launcher's log file in the folder (the home folder joined with `folderName`, or the
// option "log_dir") and deletes launcher log files older than 30 days there. The new file's path
// (valid for the rest of the process), or null when the folder cannot be created.
const char *setup_launcher_log(const char *folderName, const char *extension);
// Whether a file name has the launcher log form: "YYYY_MM_DD_hh_mm_ss_<pid>.<extension>",
// optionally followed by ".fatal".
bool is_launcher_log_name(const std::string &name, const char *extension);
// Deletes the launcher log files in the folder whose status changed more than 30 days before
// `now` (other files stay).
void delete_old_launcher_logs(const VyPath &folder, const char *extension, time_t now);

// Base path of an "addpath" value: absolute as given, relative under the working folder (which
// ends in "/"), with a trailing "/" and simplified. False (out untouched) when the result would
// not fit the 516-byte buffer.
bool make_base_path(const char *workingFolder, const char *value, char out[kStartupPathSize]);
// The default working folder: the folder of argv0 (under the working folder when relative),
// with "../Resources/game/" inside an application bundle, simplified. False when it would not fit.
bool make_default_working_folder(const char *workingFolder, const char *argv0, char out[kStartupPathSize]);

bool init_main_bundle();
VyPath get_bundle_path();
VyPath get_bundle_resource_path(const char *name);
const VyPath &get_ca_bundle_path();
// Registers the CA file for HTTPS hosts (null hosts: the built-in distribution hosts; null path:
// "../Resources/ca-bundle.crt"); false when the file does not exist.
bool set_ca_bundle_for_hosts(const char *const *hosts, int count, const char *caPath);
const char *const *get_builtin_distribution_hosts(int &count);
String get_build_version();

// Nib loading with an owner: the main nib (a null name) of the application is "loaded" without
// loading anything; every other request goes to the platform's loader.
bool bundle_load_nib_named_owner(const char *name, void *owner);
