#pragma once
// The desktop trash (freedesktop Trash). Moving never deletes: a file that cannot be
// trashed stays where it is.
#include <memory>
#include <string>

#include "core/result.h"

namespace lv::platform {

struct TrashError {
  enum class Kind {
    NotFound,
    NotSupported,
    Other
  };
  Kind kind;
  std::string message;
};

class Trash {
 public:
  virtual ~Trash() = default;
  virtual StatusOf<TrashError> trash(const std::string& path) = 0;
};

std::shared_ptr<Trash> make_system_trash();

}  // namespace lv::platform
