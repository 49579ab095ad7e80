// Single instance over a Unix stream socket. With a runtime folder of our own the lock file
// in it decides who is first and the socket beside it carries the later start's arguments;
// without one the socket lives in the abstract namespace, where binding decides. Messages
// are read on threads of their own with a deadline for the whole message, so a stalled or
// hostile peer never holds the main loop; a later start gives up after a few seconds when
// the running one does not answer. Every descriptor is close-on-exec so a relaunched child
// inherits none of them.
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "platform/single_instance.h"

namespace lv::platform {

namespace {

auto& L() { return log::target("screen_capture_lib"); }

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Non-blocking sends and receives, all within one deadline.
bool write_all(int fd, const char* p, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLIN, deadline)) return false;
      continue;
    }
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The socket's address: the file in `dir`, or (no folder) a name in the abstract namespace,
// which no file system permission can pre-empt and whose holder we check by credentials.
bool socket_address(const std::filesystem::path& dir, const std::string& abstract_name,
                    sockaddr_un& a, socklen_t& len) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::string s = !dir.empty()              ? (dir / "instance.sock").string()
                  : !abstract_name.empty() ? abstract_name
                                           : "lumivane-instance-" + std::to_string(::getuid());
  const std::size_t at = dir.empty() ? 1 : 0;  // abstract names start with a NUL
  if (at + s.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path + at, s.data(), s.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + s.size() + (at ? 0 : 1));
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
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

// What the reader threads share with the instance, which may be gone before they end.
struct SingleInstance::Shared {
  std::mutex m;
  std::function<void(InstanceMessage)> on_message;  // cleared when the instance goes
  std::atomic<int> readers{0};
};

namespace {

// One whole message within the deadline, acknowledged; none for a peer of another user,
// a malformed message or a peer too slow.
std::optional<InstanceMessage> read_message(int fd) {
  if (!peer_is_us(fd)) {
    L().warn("[single-instance] 다른 사용자의 연결 거부");
    return std::nullopt;
  }
  const auto deadline = Clock::now() + kInstanceReadDeadline;
  unsigned char head[4];
  if (!read_all(fd, reinterpret_cast<char*>(head), 4, deadline)) return std::nullopt;
  const std::uint32_t n = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                          (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
  if (n == 0 || n > kInstanceMessageLimit) return std::nullopt;
  std::string body(n, '\0');
  if (!read_all(fd, body.data(), n, deadline)) return std::nullopt;
  auto msg = decode_instance_message(body);
  if (msg) {
    char ack = 1;
    write_all(fd, &ack, 1, deadline);
  }
  return msg;
}

// Hands a message to the main thread (the default main context's owner).
void deliver_on_main(std::shared_ptr<SingleInstance::Shared> shared, InstanceMessage msg) {
  struct Hop {
    std::shared_ptr<SingleInstance::Shared> shared;
    InstanceMessage msg;
  };
  // An idle source is always queued, never run on the calling thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* hop = static_cast<Hop*>(data);
        run_guarded("single-instance message", [&] {
          std::function<void(InstanceMessage)> fn;
          {
            std::lock_guard<std::mutex> l(hop->shared->m);
            fn = hop->shared->on_message;
          }
          if (fn) fn(std::move(hop->msg));
        });
        return G_SOURCE_REMOVE;
      },
      new Hop{std::move(shared), std::move(msg)}, [](gpointer data) { delete static_cast<Hop*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dir, std::string abstract_name)
    : dir_(std::move(dir)), abstract_name_(std::move(abstract_name)),
      shared_(std::make_shared<Shared>()) {}

SingleInstance::~SingleInstance() {
  {
    std::lock_guard<std::mutex> l(shared_->m);
    shared_->on_message = nullptr;
  }
  if (source_) g_source_remove(source_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::release() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);  // an abstract name goes with its socket
    if (!dir_.empty()) ::unlink((dir_ / "instance.sock").c_str());
  }
  listen_fd_ = -1;
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing drops the lock
  lock_fd_ = -1;
}

std::filesystem::path SingleInstance::default_dir() {
  // Only a runtime folder that is ours alone: anything else uses the abstract name.
  auto rt = paths::runtime_dir();
  struct stat st {};
  if (rt.empty() || ::lstat(rt.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return {};
  return rt / "lumivane";
}

Result<InstanceRole> SingleInstance::acquire(const InstanceMessage& message) {
  if (!dir_.empty() && !paths::ensure_private_dir(dir_))
    return err("single-instance folder: cannot create " + dir_.string() +
               " as a private folder of this user (it may belong to another user)");
  sockaddr_un addr;
  socklen_t addr_len = 0;
  if (!socket_address(dir_, abstract_name_, addr, addr_len))
    return err("single-instance socket path too long");

  bool first = false;
  if (dir_.empty()) {
    // The abstract name: whoever binds it is first.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0)
      return err(std::string("socket: ") + std::strerror(errno));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      if (::listen(listen_fd_, 8) != 0)
        return err(std::string("listen: ") + std::strerror(errno));
      return InstanceRole::Primary;
    }
    if (errno != EADDRINUSE)
      return err(std::string("bind instance socket: ") + std::strerror(errno));
    ::close(listen_fd_);
    listen_fd_ = -1;
  } else {
    const auto lock_file = dir_ / "instance.lock";
    lock_fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0)
      return err(std::string("open instance.lock: ") + std::strerror(errno));
    first = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
  }

  if (first) {
    // First instance: any socket file left is stale (its owner no longer holds the lock).
    const auto sock_file = dir_ / "instance.sock";
    ::unlink(sock_file.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0)
      return err(std::string("socket: ") + std::strerror(errno));
    const mode_t old = ::umask(077);
    int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), addr_len);
    ::umask(old);
    if (rc != 0 || ::listen(listen_fd_, 8) != 0)
      return err(std::string("bind instance.sock: ") + std::strerror(errno));
    return InstanceRole::Primary;
  }

  // Someone else is first: hand over. A starting instance binds right after locking, so
  // connecting is retried for a moment; the whole hand-over has one deadline.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  const std::string wire = encode_instance_message(message);
  if (wire.size() - 4 > kInstanceMessageLimit)
    return err("arguments too long to forward");
  const auto deadline = Clock::now() + kInstanceForwardDeadline;
  std::string last_error = "no answer";
  while (Clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return err(std::string("socket: ") + std::strerror(errno));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len);
    if (rc != 0 && errno == EINPROGRESS) rc = wait_ready(fd, POLLOUT, deadline) ? 0 : -1;
    if (rc == 0) {
      if (!peer_is_us(fd)) {
        ::close(fd);
        return err("the single-instance socket is held by another user; not starting");
      }
      char ack = 0;
      bool ok = write_all(fd, wire.data(), wire.size(), deadline) &&
                read_all(fd, &ack, 1, deadline) && ack == 1;
      ::close(fd);
      if (ok) return InstanceRole::Forwarded;
      return err("the running instance did not answer within " +
                 std::to_string(kInstanceForwardDeadline.count() / 1000) +
                 " s (it may be stopped); not starting a second one");
    }
    last_error = std::strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return err("connect instance.sock: " + last_error);
}

bool SingleInstance::accept_one_for_test() {
  if (listen_fd_ < 0) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  auto msg = read_message(fd);
  ::close(fd);
  std::function<void(InstanceMessage)> fn;
  {
    std::lock_guard<std::mutex> l(shared_->m);
    fn = shared_->on_message;
  }
  if (msg && fn) fn(std::move(*msg));
  return true;
}

void SingleInstance::listen(std::function<void(InstanceMessage)> on_message) {
  {
    std::lock_guard<std::mutex> l(shared_->m);
    shared_->on_message = std::move(on_message);
  }
  if (listen_fd_ < 0 || source_) return;
  source_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        auto* s = static_cast<SingleInstance*>(self);
        run_guarded("single-instance accept", [&] {
          for (;;) {
            int fd = ::accept4(s->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            // Each connection is read on its own thread; a flood beyond the limit is dropped.
            if (s->shared_->readers.load() >= kInstanceMaxReaders) {
              ::close(fd);
              continue;
            }
            ++s->shared_->readers;
            std::thread([fd, shared = s->shared_] {
              run_guarded("single-instance read", [&] {
                auto msg = read_message(fd);
                ::close(fd);
                if (msg) deliver_on_main(shared, std::move(*msg));
              });
              --shared->readers;
            }).detach();
          }
        });
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace lv::platform
