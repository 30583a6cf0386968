#pragma once
// Writing to the system console (syslog), and bounded writing into a text buffer.
#include <stdarg.h>
#include <stdio.h>

void console_write(const char *text);
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_console_mirror_file(FILE *f);
FILE *get_console_mirror_file();

// A cursor into a text buffer: buf is where the next text goes, room what is left (terminator included).
struct BufWriter
{
  char *buf;
  int room;
};
void buf_writer_vprintf(BufWriter *w, const char *format, va_list args);
void buf_writer_printf(BufWriter *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void buf_writer_append(BufWriter *w, const char *bytes, int len);
