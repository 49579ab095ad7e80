// The free space of a volume, as an unprivileged user may fill it.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "platform/recording_capture.h"

namespace lv::platform {

Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return err(std::string("statvfs: ") + std::strerror(errno));
  return std::uint64_t(s.f_bavail) * std::uint64_t(s.f_frsize);
}

}  // namespace lv::platform
