/*
 * Defines the file-access hook pointers declared in the header, each starting null so that no hook
 * runs until a host assigns one.
 */
#include "prog/engine2/osApiWrappers/fileHooks.h"

void (*on_file_opened)(const char *path, FILE *fp, uint32_t flags) = nullptr;
void (*on_file_closed)(FILE *fp) = nullptr;
void (*on_file_deleted)(const char *path) = nullptr;
void (*on_file_open_failed)(const char *name) = nullptr;
bool (*file_open_filter)(const char *name) = nullptr;
bool (*on_read_error)(FILE *fp, long pos, int len) = nullptr;
bool (*on_read_past_end)(FILE *fp, long pos, int len, int read) = nullptr;
VromfsImage *(*pack_entry_hook)(VromfsImage *pack, int &index, int mode, int extra, const char *mount_dir) = nullptr;
