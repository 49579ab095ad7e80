// Single instance over a Unix stream socket. The lock file decides who is first; the
// socket carries the later start's arguments. Every descriptor is close-on-exec so a
// relaunched child inherits none of them.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "platform/single_instance.h"

namespace lv::platform {

namespace {

auto& L() { return log::target("screen_capture_lib"); }

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool socket_address(const std::filesystem::path& file, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  const std::string s = file.string();
  if (s.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

std::string encode_instance_message(const InstanceMessage& m) {
  std::string body = m.cwd;
  body.push_back('\0');
  for (auto& a : m.args) {
    body += a;
    body.push_back('\0');
  }
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + body;
}

std::optional<InstanceMessage> decode_instance_message(const std::string& payload) {
  if (payload.empty() || payload.size() > kInstanceMessageLimit || payload.back() != '\0')
    return std::nullopt;
  InstanceMessage m;
  std::size_t start = 0;
  bool first = true;
  while (start < payload.size()) {
    std::size_t end = payload.find('\0', start);
    std::string part = payload.substr(start, end - start);
    if (first) {
      m.cwd = std::move(part);
      first = false;
    } else {
      m.args.push_back(std::move(part));
    }
    start = end + 1;
  }
  return m;
}

SingleInstance::SingleInstance(std::filesystem::path dir) : dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
  if (source_) g_source_remove(source_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::filesystem::path SingleInstance::default_dir() {
  auto rt = paths::runtime_dir();
  if (!rt.empty()) return rt / "lumivane";
  auto tmp = paths::private_temp_root();
  if (tmp.empty()) return {};
  return tmp / "instance";
}

InstanceResult SingleInstance::acquire(const InstanceMessage& message) {
  if (dir_.empty() || !paths::ensure_private_dir(dir_))
    return {InstanceRole::Failed, "single-instance folder: cannot create " + dir_.string()};
  const auto lock_file = dir_ / "instance.lock";
  const auto sock_file = dir_ / "instance.sock";
  sockaddr_un addr;
  if (!socket_address(sock_file, addr))
    return {InstanceRole::Failed, "single-instance socket path too long"};

  lock_fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0)
    return {InstanceRole::Failed, std::string("open instance.lock: ") + std::strerror(errno)};

  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // First instance: any socket file left is stale (its owner no longer holds the lock).
    ::unlink(sock_file.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0)
      return {InstanceRole::Failed, std::string("socket: ") + std::strerror(errno)};
    const mode_t old = ::umask(077);
    int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(listen_fd_, 8) != 0)
      return {InstanceRole::Failed, std::string("bind instance.sock: ") + std::strerror(errno)};
    return {InstanceRole::Primary, {}};
  }

  // Someone else holds the lock: hand over. The holder binds right after locking, so give
  // a starting instance a moment.
  ::close(lock_fd_);
  lock_fd_ = -1;
  const std::string wire = encode_instance_message(message);
  if (wire.size() - 4 > kInstanceMessageLimit)
    return {InstanceRole::Failed, "arguments too long to forward"};
  std::string last_error;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {InstanceRole::Failed, std::string("socket: ") + std::strerror(errno)};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = write_all(fd, wire.data(), wire.size());
      char ack = 0;
      if (ok) read_all(fd, &ack, 1);  // wait until the first instance has read it
      ::close(fd);
      if (ok) return {InstanceRole::Forwarded, {}};
      return {InstanceRole::Failed, "forward to the running instance failed"};
    }
    last_error = std::strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {InstanceRole::Failed, "connect instance.sock: " + last_error};
}

bool SingleInstance::handle_connection(int fd) {
  // The peer must be our own user; anything else is dropped unread.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    L().warn("[single-instance] 다른 사용자의 연결 거부");
    ::close(fd);
    return false;
  }
  // A blocking read with a short time limit: a peer that stalls cannot hold the loop long.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{0, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  unsigned char head[4];
  std::optional<InstanceMessage> msg;
  if (read_all(fd, reinterpret_cast<char*>(head), 4)) {
    const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                            (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
    if (n > 0 && n <= kInstanceMessageLimit) {
      std::string body(n, '\0');
      if (read_all(fd, body.data(), n)) msg = decode_instance_message(body);
    }
  }
  if (msg) {
    char ack = 1;
    write_all(fd, &ack, 1);
  }
  ::close(fd);
  if (!msg) return false;
  if (on_message_) on_message_(std::move(*msg));
  return true;
}

bool SingleInstance::accept_one_for_test() {
  if (listen_fd_ < 0) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  handle_connection(fd);
  return true;
}

void SingleInstance::listen(std::function<void(InstanceMessage)> on_message) {
  on_message_ = std::move(on_message);
  if (listen_fd_ < 0 || source_) return;
  source_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        auto* s = static_cast<SingleInstance*>(self);
        run_guarded("single-instance accept", [&] {
          for (;;) {
            int fd = ::accept4(s->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            s->handle_connection(fd);
          }
        });
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace lv::platform
