#pragma once
#include <cstddef>
#include <string>

#include "core/result.h"

namespace lv::capture {

// Bounds of the annotations the in-place bar hands to the editor (`anns`): a JSON list of
// at most kMaxInplaceAnns marks in at most kMaxInplaceAnnsBytes; when they do not hold, the
// error is the refusal the page shows.
inline constexpr std::size_t kMaxInplaceAnns = 1000;
inline constexpr std::size_t kMaxInplaceAnnsBytes = 2'000'000;
Status check_inplace_anns(const std::string& anns);

}  // namespace lv::capture
