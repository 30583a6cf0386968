#include "launcher/script_api/downloaderProject.h"

// The status file of a project (written by the manifest update's part of the launcher); until
// that exists nothing is written.
void DownloaderProject::saveStatus() {}
