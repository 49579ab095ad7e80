#pragma once
// One running instance per user and machine. The first start holds the lock and owns a Unix
// socket beside it, in a folder only this user can make (a private folder of this machine in
// the user's cache, the same whatever a start's environment says of a runtime folder); a
// later start hands its arguments and working folder to the first one and ends. The texts of
// a refused start are in the language of the native texts (lv::ui_text).
#include <chrono>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace lv::platform {

struct InstanceMessage {
  std::vector<std::string> args;  // full argument list, program path first
  std::string cwd;
};

inline constexpr std::size_t kInstanceMessageLimit = 64 * 1024;
// The running instance gives each connection this long for its whole message.
inline constexpr std::chrono::milliseconds kInstanceReadDeadline{2000};
// A later start gives up when the running one has not answered its message within this time
// (counted from its own connection), or when it could not connect within it.
inline constexpr std::chrono::milliseconds kInstanceForwardDeadline{3000};
// Connections whose message is still coming, at most; a newer one pushes the oldest out. A
// real start sends its whole message at once, so it is read as it is taken.
inline constexpr std::size_t kInstanceMaxPending = 64;

// Wire form: 4-byte big-endian length, then cwd and each argument, each ended by a NUL.
std::string encode_instance_message(const InstanceMessage& m);
// nullopt for a payload (without the length prefix) that is not well formed.
std::optional<InstanceMessage> decode_instance_message(const std::string& payload);

enum class InstanceRole {
  Primary,
  Forwarded
};

class SingleInstance {
 public:
  // `dir`: the private folder holding the lock and the socket (created 0700 and checked to
  // be ours); empty: there is none, and acquire() says so.
  explicit SingleInstance(std::filesystem::path dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance, or forwards `message` to the running one; an error when
  // it could do neither.
  Result<InstanceRole> acquire(const InstanceMessage& message);
  // Primary: serves the socket on a thread of its own, every connection at once without
  // waiting on any (each read as far as it has come, for at most kInstanceReadDeadline);
  // `on_message` runs on the main thread (the default GLib main context) for each whole
  // message from a peer of our own user id.
  void listen(std::function<void(InstanceMessage)> on_message);

  // Primary: gives the role up (no more listening, the lock released), so that another
  // start becomes the primary instance.
  void release();

  // The default folder: $XDG_CACHE_HOME/Lumivane/instance/<machine id> (in the user's home,
  // where no other user can make it; one per machine, for a home shared by several); empty
  // when there is no cache folder.
  static std::filesystem::path default_dir();

  struct Shared;

 private:
  void stop_serving();

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that stops the serving thread
  std::thread server_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lv::platform
