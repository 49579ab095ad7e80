// freedesktop Trash through GIO: the home trash under $XDG_DATA_HOME/Trash, or a mount's
// own .Trash-$UID. No fallback to deleting.
#include <gio/gio.h>

#include "platform/trash.h"

namespace lv::platform {
namespace {

class GioTrash : public Trash {
 public:
  StatusOf<TrashError> trash(const std::string& path) override {
    GFile* f = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    gboolean ok = g_file_trash(f, nullptr, &err);
    g_object_unref(f);
    if (ok) return {};
    TrashError e{TrashError::Kind::Other, err ? err->message : "trash failed"};
    if (err && err->domain == G_IO_ERROR) {
      if (err->code == G_IO_ERROR_NOT_FOUND) e.kind = TrashError::Kind::NotFound;
      else if (err->code == G_IO_ERROR_NOT_SUPPORTED) e.kind = TrashError::Kind::NotSupported;
    }
    if (err) g_error_free(err);
    return e;
  }
};

}  // namespace

std::shared_ptr<Trash> make_system_trash() { return std::make_shared<GioTrash>(); }

}  // namespace lv::platform
