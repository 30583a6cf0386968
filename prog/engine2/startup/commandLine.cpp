#include "prog/engine2/startup/commandLine.h"
#include "prog/engine2/startup/fatalError.h"
#include "prog/engine2/memory/memAlloc.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

namespace
{
char **env_copy = nullptr;
int env_count = 0, env_capacity = 0;
int argv_capacity = 0;
char **original_environ = nullptr;

char *title_area = nullptr;
int title_size = 0;
int title_len = 0;

char empty_text[1] = {0};

// Makes arr (count used, capacity) hold n texts equal to src plus a null entry: entries that
// are unchanged are kept, changed ones replaced, surplus ones freed.
void copy_strings(char **&arr, int &count, int &capacity, int n, char *const *src)
{
  if (n + 1 > capacity)
  {
    int cap = capacity ? capacity + capacity / 2 : 8;
    if (cap < n + 1)
      cap = n + 1;
    char **grown = (char **)string_allocator->alloc(sizeof(char *) * size_t(cap));
    memset(grown, 0, sizeof(char *) * size_t(cap));
    if (arr)
    {
      memcpy(grown, arr, sizeof(char *) * size_t(count));
      string_allocator->free(arr);
    }
    arr = grown;
    capacity = cap;
  }
  for (int i = 0; i < n; i++)
  {
    const char *s = src[i] ? src[i] : "";
    if (i < count && arr[i] && strcmp(arr[i], s) == 0)
      continue;
    if (i < count)
      string_allocator->free(arr[i]);
    arr[i] = mem_strdup(s, string_allocator);
  }
  for (int i = n; i < count; i++)
  {
    string_allocator->free(arr[i]);
    arr[i] = nullptr;
  }
  arr[n] = nullptr;
  count = n;
}

void free_copies_at_exit()
{
  // The process environment is pointed back at its original array before the copy goes.
  if (environ == env_copy)
    environ = original_environ;
  free_string_array(env_copy);
  env_copy = nullptr;
  env_count = env_capacity = 0;
  free_string_array(engine_argv);
  engine_argv = nullptr;
  engine_argc = 0;
  argv_capacity = 0;
}

// The text of a switch argument (after "-", "--" or "/"), or null when the argument is a value.
const char *switch_text(const char *arg)
{
  if (!arg || !*arg)
    return nullptr;
  if (arg[0] == '-')
  {
    const char *t = arg[1] == '-' ? arg + 2 : arg + 1;
    return *t ? t : nullptr;
  }
  if (arg[0] == '/')
  {
    const char *t = arg + 1;
    if (!*t)
      return nullptr;
    // An absolute path is not a switch: /name:/some/path is, /some/path is not.
    const char *slash = strchr(t, '/');
    if (!slash)
      return t;
    const char *sep = strpbrk(t, ":=");
    return sep && sep < slash ? t : nullptr;
  }
  return nullptr;
}

// Whether the argument following a switch is taken as its value. Only a minus-sign switch
// stops it: a value that begins with '/' (an absolute path such as /tmp) stays a value.
bool is_value_argument(const char *arg)
{
  if (!arg)
    return false;
  return !(arg[0] == '-' && switch_text(arg));
}
} // namespace

void free_string_array(char **arr)
{
  if (!arr)
    return;
  for (char **p = arr; *p; p++)
    string_allocator->free(*p);
  string_allocator->free(arr);
}

void init_argv_copy(int argc, char **argv)
{
  static bool exit_registered = false;
  if (!exit_registered)
  {
    exit_registered = true;
    atexit(free_copies_at_exit);
  }
  if (argc < 0 || !argv)
    argc = 0;

  int env_n = 0;
  char **env_src = environ == env_copy ? nullptr : environ;
  if (env_src)
  {
    original_environ = env_src;
    while (env_src[env_n])
      env_n++;
    copy_strings(env_copy, env_count, env_capacity, env_n, env_src);
    environ = env_copy;
  }

  copy_strings(engine_argv, engine_argc, argv_capacity, argc, argv);

  // The title area runs from the first argument over every argument and environment text
  // that starts right after the previous one's terminator.
  if (argc > 0 && argv[0])
  {
    char *start = argv[0];
    char *end = start + strlen(start); // at the terminator
    for (int i = 1; i < argc; i++)
      if (argv[i] == end + 1)
        end = argv[i] + strlen(argv[i]);
    if (env_src)
      for (int i = 0; i < env_n; i++)
        if (env_src[i] == end + 1)
          end = env_src[i] + strlen(env_src[i]);
    title_area = start;
    title_size = int(end - start) + 1;
    title_len = int(strlen(start));
    for (int i = 1; i < argc; i++)
      argv[i] = end;
  }
}

const char *find_arg_value(const char *name, int *position, const char *def)
{
  int start = position ? *position : 0;
  if (start < 0)
    start = 0;
  size_t len = name ? strlen(name) : 0;
  for (int i = start; i < engine_argc; i++)
  {
    const char *text = switch_text(engine_argv[i]);
    if (!text || !name || strncmp(text, name, len) != 0 || (text[len] && text[len] != ':' && text[len] != '='))
      continue;
    if (const char *sep = strpbrk(text, ":="))
    {
      if (position)
        *position = i + 1;
      return sep + 1;
    }
    if (position)
      *position = i + 2 <= engine_argc ? i + 2 : engine_argc;
    if (i + 1 < engine_argc && is_value_argument(engine_argv[i + 1]))
      return engine_argv[i + 1];
    return empty_text;
  }
  if (position)
    *position = engine_argc;
  return def;
}

int set_process_title(const char *text)
{
  if (!title_area || title_size <= 0)
    return 0;
  int n = text ? int(strlen(text)) : 0;
  if (n > title_size - 1)
    n = title_size - 1;
  if (n > 0)
    memcpy(title_area, text, size_t(n));
  int clear_end = (title_len > n ? title_len : n) + 1;
  if (clear_end > title_size)
    clear_end = title_size;
  memset(title_area + n, 0, size_t(clear_end - n));
  title_len = n;
  return n;
}

const char *get_process_title() { return title_area; }
