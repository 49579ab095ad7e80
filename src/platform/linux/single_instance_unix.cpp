// Single instance over a Unix stream socket in a private folder of this user on this machine
// (in the user's cache, whatever the start's environment says of a runtime folder): the lock
// file in it decides who is first and the socket beside it carries the later start's
// arguments.
// The running one serves every connection on one thread of its own without waiting on any
// (each read as far as it has come, within a deadline for its whole message), so neither the
// main loop nor a real later start waits on an idle or hostile peer; a later start gives up
// after a few seconds when the running one does not answer. Every descriptor is close-on-exec
// so a relaunched child inherits none of them.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include "core/log.h"
#include "core/panic.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/ui_lang.h"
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

// A non-blocking send of all of `p`, within the deadline.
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

constexpr const char* kSocketName = "instance.sock";

// A refusal of the start, in the language of the native texts.
Error refused(const std::string& en, const std::string& ko) { return err(ui_text("single instance: " + en, "단일 실행: " + ko)); }

// Runs `use` (bind or connect) on the address of the socket in `dir`. A folder whose path is
// too long for an address is reached through a descriptor of it (/proc/self/fd/N/...), so
// the length of the user's cache path never keeps a start from meeting the running one.
int at_socket(const std::filesystem::path& dir, const std::function<int(const sockaddr*, socklen_t)>& use) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string s = (dir / kSocketName).string();
  int dir_fd = -1;
  if (s.size() >= sizeof a.sun_path) {
    dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir_fd < 0) return -1;
    s = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
  }
  std::memcpy(a.sun_path, s.data(), s.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
  const int rc = use(reinterpret_cast<const sockaddr*>(&a), len);
  const int e = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  errno = e;
  return rc;
}

// This machine's name among those that share the user's home (an NFS home is one cache on
// several machines, and a lock there would hold every machine's start): its machine id, else
// its host name.
std::string machine_name() {
  for (const char* f : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id;
    files::ReadOptions opt;
    opt.max_bytes = 256;
    if (!files::read_regular_file(f, opt, id)) continue;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (id.size() >= 16 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return id.substr(0, 32);
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
    std::string h;
    for (const char* c = host; *c; ++c)
      h.push_back(std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.' ? *c : '_');
    if (h != "." && h != "..") return h;
  }
  return "this-machine";
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Clears what stands at `path` when it is not of the type `want` (S_IFSOCK, S_IFREG): a
// leftover of another version or of a hand. Only in our private folder. Else why not.
Status clear_wrong_type(const std::filesystem::path& path, mode_t want) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) == want) return Status::success();
  const bool folder = S_ISDIR(st.st_mode);
  if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0) {
    L().warn("[single-instance] 잘못된 종류의 {} 제거: {}", folder ? "폴더" : "파일", path.string());
    return Status::success();
  }
  const std::string why = std::strerror(errno);
  return refused(path.string() + " is " + (folder ? "a folder" : "not a socket") + " and cannot be removed (" + why +
                     "); remove it and start again",
                 path.string() + "은(는) " + (folder ? "폴더여서" : "소켓이 아니어서") + " 지울 수 없습니다 (" + why +
                     "). 지운 뒤 다시 시작하세요");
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

// What the serving thread shares with the instance, which may be gone before a message it
// posted is run.
struct SingleInstance::Shared {
  std::mutex m;
  std::function<void(InstanceMessage)> on_message;  // cleared when the instance goes
};

namespace {

// One connection whose message is coming: what has come so far, within its deadline.
struct Peer {
  int fd = -1;
  Clock::time_point deadline;
  std::string data;  // the 4-byte length, then the message
};

// The whole wire form `data` holds, once it is all there: its length, else 0 (more to come).
std::size_t wire_length(const std::string& data) {
  if (data.size() < 4) return 0;
  const auto* h = reinterpret_cast<const unsigned char*>(data.data());
  return 4 + ((std::size_t(h[0]) << 24) | (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | std::size_t(h[3]));
}

enum class Read {
  More,
  Done,
  Drop
};

// Reads what has come on a peer without waiting, never past its own message; Done when the
// message is whole (and answered).
Read read_some(Peer& p, std::optional<InstanceMessage>& msg) {
  for (;;) {
    std::size_t want = p.data.size() < 4 ? 4 - p.data.size() : wire_length(p.data) - p.data.size();
    if (p.data.size() >= 4) {
      const std::size_t n = wire_length(p.data) - 4;
      if (n == 0 || n > kInstanceMessageLimit) return Read::Drop;
    }
    if (want == 0) break;
    char buf[4096];
    ssize_t r = ::recv(p.fd, buf, std::min(want, sizeof buf), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::More;
    if (r <= 0) return Read::Drop;
    p.data.append(buf, static_cast<std::size_t>(r));
  }
  msg = decode_instance_message(p.data.substr(4));
  if (!msg) return Read::Drop;
  // One byte into an empty send buffer: it goes at once, or the peer has gone.
  char ack = 1;
  (void)::send(p.fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return Read::Done;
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

// The serving loop: every connection is read as far as it has come, none waited on; a peer
// is dropped at its deadline, at a malformed message, or when newer ones push it out.
void serve(int listen_fd, int wake_fd, std::shared_ptr<SingleInstance::Shared> shared) {
  std::vector<Peer> peers;  // oldest first
  bool refused_other_user = false;
  auto drop = [&](std::size_t i) {
    ::close(peers[i].fd);
    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
  };
  auto handle = [&](Peer& p) {
    std::optional<InstanceMessage> msg;
    Read r = read_some(p, msg);
    if (r == Read::Done && msg) deliver_on_main(shared, std::move(*msg));
    return r;
  };
  for (;;) {
    std::vector<pollfd> fds{{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
    for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
    int timeout = -1;
    if (!peers.empty()) {
      auto first = std::min_element(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
                     return a.deadline < b.deadline;
                   })->deadline;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      L().warn("[single-instance] poll: {}", std::strerror(errno));
      break;
    }
    if (fds[0].revents) break;  // released
    // What came on the peers first (their slots follow the two fixed ones).
    for (std::size_t i = fds.size(); i-- > 2;) {
      if (!fds[i].revents) continue;
      const std::size_t k = i - 2;
      if (handle(peers[k]) != Read::More) drop(k);
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!peer_is_us(fd)) {
          if (!std::exchange(refused_other_user, true)) L().warn("[single-instance] 다른 사용자의 연결 거부");
          ::close(fd);
          continue;
        }
        Peer p{fd, Clock::now() + kInstanceReadDeadline, {}};
        // A real start has sent its whole message before it is taken: served at once.
        if (handle(p) != Read::More) {
          ::close(fd);
          continue;
        }
        peers.push_back(std::move(p));
        if (peers.size() > kInstanceMaxPending) drop(0);
      }
    }
    const auto now = Clock::now();
    for (std::size_t i = peers.size(); i-- > 0;)
      if (peers[i].deadline <= now) drop(i);
  }
  for (Peer& p : peers) ::close(p.fd);
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dir)
    : dir_(std::move(dir)), shared_(std::make_shared<Shared>()) {}

SingleInstance::~SingleInstance() {
  {
    std::lock_guard<std::mutex> l(shared_->m);
    shared_->on_message = nullptr;
  }
  stop_serving();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::stop_serving() {
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    server_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

void SingleInstance::release() {
  stop_serving();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink((dir_ / kSocketName).c_str());
  }
  listen_fd_ = -1;
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing drops the lock
  lock_fd_ = -1;
}

std::filesystem::path SingleInstance::default_dir() {
  // One place for every start of this user on this machine, whether its environment names a
  // runtime folder or not: a folder in the user's cache, where no other user can make one.
  auto cache = paths::cache_home();
  if (cache.empty()) return {};
  return cache / "Lumivane" / "instance" / machine_name();
}

Result<InstanceRole> SingleInstance::acquire(const InstanceMessage& message) {
  if (dir_.empty())
    return refused("no folder of this user for the lock (neither XDG_CACHE_HOME nor HOME is set)",
                   "잠금 파일을 둘 이 사용자의 폴더가 없습니다 (XDG_CACHE_HOME도 HOME도 설정되어 있지 않습니다)");
  if (!paths::ensure_private_dir(dir_))
    return refused("cannot create " + dir_.string() + " as a private folder of this user (it may belong to another user)",
                   dir_.string() + "을(를) 이 사용자만의 폴더로 만들 수 없습니다 (다른 사용자의 폴더일 수 있습니다)");

  const auto lock_file = dir_ / "instance.lock";
  if (Status s = clear_wrong_type(lock_file, S_IFREG); !s) return err(s.error());
  lock_fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    const std::string why = std::strerror(errno);
    return refused("cannot open " + lock_file.string() + ": " + why, lock_file.string() + "을(를) 열 수 없습니다: " + why);
  }
  const bool first = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;

  const auto sock_file = dir_ / kSocketName;
  if (first) {
    // First instance: whatever stands at the socket's name is left over (its owner no longer
    // holds the lock).
    if (Status s = clear_wrong_type(sock_file, S_IFSOCK); !s) return err(s.error());
    ::unlink(sock_file.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
      const std::string why = std::strerror(errno);
      return refused("socket: " + why, "소켓: " + why);
    }
    const mode_t old = ::umask(077);
    int rc = at_socket(dir_, [&](const sockaddr* a, socklen_t len) { return ::bind(listen_fd_, a, len); });
    ::umask(old);
    if (rc != 0 || ::listen(listen_fd_, SOMAXCONN) != 0) {
      const std::string why = std::strerror(errno);
      return refused("cannot open " + sock_file.string() + ": " + why, sock_file.string() + "을(를) 열 수 없습니다: " + why);
    }
    return InstanceRole::Primary;
  }

  // Someone else is first: hand over. A starting instance binds right after locking, so
  // connecting is retried for a while; once connected, the running one has its own time to
  // answer this start's message, whatever other connections it serves.
  ::close(lock_fd_);
  lock_fd_ = -1;
  const std::string wire = encode_instance_message(message);
  if (wire.size() - 4 > kInstanceMessageLimit)
    return refused("the arguments are too long to hand to the running instance",
                   "실행 중인 인스턴스에 넘길 인수가 너무 깁니다");
  const auto connect_deadline = Clock::now() + kInstanceForwardDeadline;
  std::string last_error = "no answer";
  while (Clock::now() < connect_deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      const std::string why = std::strerror(errno);
      return refused("socket: " + why, "소켓: " + why);
    }
    int rc = at_socket(dir_, [&](const sockaddr* a, socklen_t len) { return ::connect(fd, a, len); });
    if (rc != 0 && errno == EINPROGRESS) rc = wait_ready(fd, POLLOUT, connect_deadline) ? 0 : -1;
    if (rc == 0) {
      if (!peer_is_us(fd)) {
        ::close(fd);
        return refused("the socket is held by another user; not starting",
                       "다른 사용자가 소켓을 쥐고 있어 시작하지 않습니다");
      }
      enum class Answer {
        Acked,
        Closed,
        Silent
      } answer = Answer::Silent;
      const auto answer_deadline = Clock::now() + kInstanceForwardDeadline;
      if (!write_all(fd, wire.data(), wire.size(), answer_deadline)) {
        answer = errno == EAGAIN || errno == EWOULDBLOCK ? Answer::Silent : Answer::Closed;
      } else {
        while (wait_ready(fd, POLLIN, answer_deadline)) {
          char ack = 0;
          ssize_t got = ::recv(fd, &ack, 1, MSG_DONTWAIT);
          if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          answer = got == 1 && ack == 1 ? Answer::Acked : Answer::Closed;
          break;
        }
      }
      ::close(fd);
      if (answer == Answer::Acked) return InstanceRole::Forwarded;
      // Closed unanswered (the running one let this connection go): once more, while the
      // time to connect lasts.
      if (answer == Answer::Closed && Clock::now() < connect_deadline) {
        last_error = ui_text("the running instance closed the connection", "실행 중인 인스턴스가 연결을 닫았습니다");
        continue;
      }
      const std::string secs = std::to_string(kInstanceForwardDeadline.count() / 1000);
      return refused("the running instance did not answer within " + secs +
                         " s (it may be stopped); not starting a second one",
                     "실행 중인 인스턴스가 " + secs +
                         "초 안에 답하지 않았습니다 (멈춰 있을 수 있습니다). 두 번째 인스턴스는 "
                         "시작하지 않습니다");
    }
    last_error = std::strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return refused("cannot reach the running instance at " + sock_file.string() + ": " + last_error,
                 sock_file.string() + "에서 실행 중인 인스턴스에 닿을 수 없습니다: " + last_error);
}

void SingleInstance::listen(std::function<void(InstanceMessage)> on_message) {
  {
    std::lock_guard<std::mutex> l(shared_->m);
    shared_->on_message = std::move(on_message);
  }
  if (listen_fd_ < 0 || server_.joinable()) return;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    L().warn("[single-instance] eventfd: {}", std::strerror(errno));
    return;
  }
  server_ = std::thread([fd = listen_fd_, wake = wake_fd_, shared = shared_] {
    pthread_setname_np(pthread_self(), "instance-serve");
    run_guarded("single-instance serve", [&] { serve(fd, wake, shared); });
  });
}

}  // namespace lv::platform
