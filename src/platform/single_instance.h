#pragma once
// One running instance per user. The first start owns a Unix socket in a private folder;
// a later start hands its arguments and working folder to the first one and ends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

struct InstanceMessage {
  std::vector<std::string> args;  // full argument list, program path first
  std::string cwd;
};

inline constexpr std::size_t kInstanceMessageLimit = 64 * 1024;
// The running instance reads one whole message within this time, off the main thread.
inline constexpr std::chrono::milliseconds kInstanceReadDeadline{2000};
// A later start gives up when the running one has not answered within this time.
inline constexpr std::chrono::milliseconds kInstanceForwardDeadline{3000};
// Connections read at once; more are closed unread.
inline constexpr int kInstanceMaxReaders = 16;

// Wire form: 4-byte big-endian length, then cwd and each argument, each ended by a NUL.
std::string encode_instance_message(const InstanceMessage& m);
// nullopt for a payload (without the length prefix) that is not well formed.
std::optional<InstanceMessage> decode_instance_message(const std::string& payload);

enum class InstanceRole { Primary, Forwarded };

class SingleInstance {
 public:
  // `dir`: the private folder holding the lock and the socket (created 0700 and checked to
  // be ours); empty: the socket's abstract name decides who is first.
  // `abstract_name` replaces this user's abstract socket name (tests).
  explicit SingleInstance(std::filesystem::path dir, std::string abstract_name = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance, or forwards `message` to the running one; an error when
  // it could do neither.
  Result<InstanceRole> acquire(const InstanceMessage& message);
  // Primary: watches the socket on the default GLib main context; each connection is read
  // on a thread of its own, and `on_message` runs on the main thread for each whole message
  // from a peer of our own user id.
  void listen(std::function<void(InstanceMessage)> on_message);

  // Primary: gives the role up (no more listening, the lock released), so that another
  // start becomes the primary instance.
  void release();

  // Handles one pending connection now (tests without a main loop); false when none.
  bool accept_one_for_test();

  // The default folder: $XDG_RUNTIME_DIR/lumivane when the runtime folder is ours alone;
  // empty otherwise, which means the abstract socket name of this user.
  static std::filesystem::path default_dir();

  struct Shared;

 private:
  std::filesystem::path dir_;
  std::string abstract_name_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lv::platform
