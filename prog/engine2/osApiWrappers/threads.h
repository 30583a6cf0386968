#pragma once
// Main-thread identity, the stored main window and application handles, immediate exit.
#include <pthread.h>

void record_main_thread();
bool is_main_thread();
pthread_t current_thread_id();
pthread_t main_thread_id();

void set_main_window(void *handle);
void *get_main_window();
void set_app_handle(void *handle);
void *get_app_handle();
// Only on the main thread; there is no native window on this platform, so they only check the thread.
void set_main_window_title(const char *text);
void set_main_window_title_utf8(const char *text);

[[noreturn]] void exit_now(int code);
