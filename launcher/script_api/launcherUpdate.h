// The launcher update download: updateLauncher asks the update service ("/launcher/update.php")
// for the launcher's installer, fetches it with its MD5 checked, and saves it in the
// "launcher_upd" folder of the given folder (the temporary folder when that cannot be made).
// The file is written under a temporary name, checked against the digest of the service's
// answer once more as written, and only then renamed to its final name; the done closure is
// called after that, the error closure after any failure. The installer is not started: the
// saved file and its logged command line are the whole result.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

// updateLauncher(folder, progress, done, error): progress(percent) while downloading; done()
// once the installer is saved; error() when the download or the save failed. Nothing happens
// for an empty folder or a null progress or done closure. Main thread.
void updateLauncher(const char *folder, PivonObject progress, PivonObject done, PivonObject error);
