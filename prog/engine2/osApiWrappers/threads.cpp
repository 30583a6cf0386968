/*
 * Records which thread is the main one and keeps two opaque handles in atomics that any thread may
 * read or replace. record_main_thread has to run on the main thread first; until it does,
 * is_main_thread is false on every thread.
 */
#include "prog/engine2/osApiWrappers/threads.h"
#include <atomic>
#include <unistd.h>

static pthread_t main_thread;
static std::atomic<bool> main_thread_recorded{false};
static std::atomic<void *> main_window{nullptr};
static std::atomic<void *> app_handle{nullptr};

void record_main_thread()
{
  main_thread = pthread_self();
  main_thread_recorded.store(true);
}
// The flag is checked first, so an unset main_thread is never compared.
bool is_main_thread() { return main_thread_recorded.load() && pthread_equal(main_thread, pthread_self()); }
pthread_t current_thread_id() { return pthread_self(); }
pthread_t main_thread_id() { return main_thread; }

void set_main_window(void *handle) { main_window.store(handle); }
void *get_main_window() { return main_window.load(); }
void set_app_handle(void *handle) { app_handle.store(handle); }
void *get_app_handle() { return app_handle.load(); }

void set_main_window_title(const char * /*text*/)
{
  if (!is_main_thread() || !get_main_window())
    return;
}
void set_main_window_title_utf8(const char *text) { set_main_window_title(text); }

// _exit ends the process at once, without atexit handlers or stdio flushing.
void exit_now(int code) { _exit(code); }
