#pragma once
// Process identity, platform names and the user's preferred language.

int get_process_id();
// The program name of the running process (UTF-8).
const char *get_process_name();

const char *platform_name();
int get_platform_id();
const char *platform_name_by_id(int id);
int platform_id_by_name(const char *name);
const char *console_model_name(int model);

// The first of the user's preferred languages (at most 31 characters); "en" when none is set.
const char *get_preferred_language();
