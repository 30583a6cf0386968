/*
 * Both overloads overwrite the single shared buffer, so each returned pointer holds only until the
 * next call.
 */
#include "launcher/script_api/scriptStrResult.h"

String script_str_result;

const char *script_str_return(const char *text)
{
  script_str_result.assign(text);
  return script_str_result.str();
}

const char *script_str_return(std::string_view text)
{
  script_str_result.assign(text.data(), int(text.size()));
  return script_str_result.str();
}
