// DOS names in a host folder: matched ignoring case, as DOS matches them, and
// refused where two entries differ only in case, so that no guess picks the wrong one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// `text` split at every `separator`, without empty parts.
std::vector<std::string> split_path(std::string_view text, char separator);

// True when folder entry `entry` is what `dos_name` names: the same letters, ignoring case.
bool same_dos_name(std::string_view entry, std::string_view dos_name);

// The one entry of `listing` that `dos_name` names, nothing when none does;
// "More than one file matches" when several do, which differ only in case.
std::optional<std::string> match_dos_name(const std::vector<std::string>& listing, const std::string& dos_name,
                                          const std::string& place);

}  // namespace tw
