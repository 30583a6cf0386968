// Command-line arguments that carry credentials (tokens, passwords, keys, codes, login
// names: the updater library's credential key table) are never written out as they are:
// what is logged, and what the crash-report tool receives, is the masked copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text that stands for a hidden value.
inline constexpr const char *kMaskedValue = "***";

// True when the name is one of the credential keys (letter case ignored).
bool is_secret_key(std::string_view name);

// A copy of the arguments with every secret value replaced by kMaskedValue:
// - a switch ("-name", "--name", "/name") with a credential name: its value after ':' or
//   '=', or else the next argument when that is not a switch;
// - "name=value" with a credential name;
// - "name=value" query members (after '?' or '&') with a credential name, in any argument.
std::vector<std::string> mask_secret_arguments(const std::vector<std::string> &args);
// The same for one argument on its own (no look at a following argument).
std::string mask_secret_argument(const std::string &arg);
