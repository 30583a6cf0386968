#pragma once
// Where the engine log writes: the main log file (optionally dated inside a folder, optionally
// scrambled), the per-level copies and the fatal companion, opened lazily by the first line, and
// their lifetime up to log_close_all.
#include <stdint.h>
#include <stdio.h>

inline constexpr int LOG_PATH_BUF_SIZE = 516; // paths of up to 515 characters
inline constexpr int LOG_ASYNC_THRESHOLD = 131072;
inline constexpr int LOG_SCRAMBLE_CAP = 62914560;

// Names the main log file. A path ending in '/' names a folder that receives a dated file
// "YYYY_MM_DD_hh_mm_ss__<pid>.txt"; ending in "/#" also switches scrambled mode on (".clog").
// A relative path is placed under the current working folder. Deletes the old main file unless
// append is set, and the old fatal companion.
void log_start_file(const char *path, bool timestamps, bool time_of_day, int digits, bool append);
// Makes sure the file of a destination is open; opens it on first use (creating its folders and
// writing the header). Another thread's line waits while the file is being opened.
bool log_open_lazy(char *path, void **handle_slot, uint32_t bit);
// Opens a log file with the fopen mode ("wt", "ab", "at", ...): the file is readable and
// writable by its owner only (lines may carry addresses with access tokens), also when it
// existed before with a wider mode. Null when it cannot be opened.
FILE *log_fopen_private(const char *path, const char *mode);
const char *log_get_path();
const char *log_get_dir();
const char *log_get_fatal_path();
void setupCrashDumpFileName();
void log_set_file_mode(const char *mode);
void log_set_scramble_key(const uint8_t key[128], int cap);
int log_tail_length(int n, int index);
int log_read_tail(char *buf, int size);
void log_setup_dir(const char *name, const char *dir, bool dated);
