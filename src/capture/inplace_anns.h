#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace lv::capture {

// Bounds of the annotations the in-place bar hands to the editor (`anns`): a JSON list of
// at most kMaxInplaceAnns marks in at most kMaxInplaceAnnsBytes; nullopt when they hold,
// else the refusal the page shows.
inline constexpr std::size_t kMaxInplaceAnns = 1000;
inline constexpr std::size_t kMaxInplaceAnnsBytes = 2'000'000;
std::optional<std::string> check_inplace_anns(const std::string& anns);

}  // namespace lv::capture
