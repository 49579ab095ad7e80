#include "capture/inplace_anns.h"

#include "core/json.h"

namespace lv::capture {

Status check_inplace_anns(const std::string& anns) {
  // The editor reads the marks back; a bounded list keeps its start and the session small.
  const std::string limit = "annotations over the limit (at most " + std::to_string(kMaxInplaceAnns) +
                            " marks, " + std::to_string(kMaxInplaceAnnsBytes / 1'000'000) + " MB)";
  if (anns.size() > kMaxInplaceAnnsBytes) return err(limit);
  auto v = lv::json::parse(anns);
  if (!v || !v->is_array()) return err("annotations are not a JSON list");
  if (v->size() > kMaxInplaceAnns) return err(limit);
  return Status::success();
}

}  // namespace lv::capture
