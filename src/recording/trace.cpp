#include "recording/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/state_registry.h"

namespace lv::recording {

namespace fs = std::filesystem;

namespace {

// The line of `prefix` followed by `text`, without joining more of them than the line keeps.
std::string capped_line(std::int64_t ms, std::string_view prefix, std::string_view text) {
  std::string out = std::to_string(ms < 0 ? 0 : ms) + " ";
  const std::size_t total = prefix.size() + text.size();
  if (total <= kMaxTraceText) {
    out.append(prefix).append(text);
  } else {
    // The head up to one byte past the limit, enough to see where a character starts.
    std::string head(prefix.substr(0, kMaxTraceText + 1));
    head.append(text.substr(0, kMaxTraceText + 1 - head.size()));
    std::size_t keep = kMaxTraceText;
    // Cut where a character starts, so the line stays UTF-8.
    while (keep > 0 && (static_cast<unsigned char>(head[keep]) & 0xC0) == 0x80) --keep;
    out.append(head, 0, keep);
    out += "… (" + std::to_string(total - keep) + " bytes cut)";
  }
  out += '\n';
  return out;
}

}  // namespace

std::string trace_line(std::int64_t ms, const std::string& text) { return capped_line(ms, {}, text); }

namespace {

struct Line {
  fs::path file;
  std::string text;
};

bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int open_append(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Appends lines of one file, moving it aside to ".1" whenever the next line would take it
// past its limit. Every failure drops what is left of the group.
void write_group(const fs::path& file, std::vector<std::string>::const_iterator first,
                 std::vector<std::string>::const_iterator last) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  int fd = open_append(file);
  if (fd < 0) return;
  struct stat st {};
  std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::string chunk;
  auto put = [&]() {
    bool ok = write_all(fd, chunk);
    size += chunk.size();
    chunk.clear();
    return ok;
  };
  for (auto it = first; it != last; ++it) {
    if (size + chunk.size() > 0 && size + chunk.size() + it->size() > kMaxTraceFile) {
      if (!chunk.empty() && !put()) break;
      ::close(fd);
      const fs::path kept = file.parent_path() / kTraceFileKept;
      ::rename(file.c_str(), kept.c_str());
      fd = open_append(file);
      if (fd < 0) return;
      size = 0;
    }
    chunk += *it;
  }
  if (!chunk.empty()) put();
  ::close(fd);
}

class Writer {
 public:
  void push(fs::path file, std::string line) {
    std::call_once(start_, [this] {
      std::thread([this] { run(); }).detach();
      // Lines queued when the process ends are written first, within a bound.
      log::on_flush([] { flush_trace(std::chrono::seconds(2)); });
    });
    std::lock_guard<std::mutex> l(m_);
    if (pending_bytes_ + line.size() > kMaxTracePending) {
      ++dropped_;
      last_file_ = std::move(file);
      return;
    }
    pending_bytes_ += line.size();
    queue_.push_back(Line{std::move(file), std::move(line)});
    ++queued_;
    wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(m_);
    const std::uint64_t target = queued_;
    auto done = [&] { return written_ >= target; };
    if (limit == std::chrono::milliseconds::max()) {
      idle_.wait(l, done);
      return true;
    }
    return idle_.wait_for(l, limit, done);
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "trace-writer");
    for (;;) {
      std::deque<Line> batch;
      std::uint64_t dropped = 0;
      fs::path dropped_file;
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [&] { return !queue_.empty() || dropped_ > 0; });
        batch.swap(queue_);
        pending_bytes_ = 0;
        dropped = std::exchange(dropped_, 0);
        dropped_file = last_file_;
      }
      try {
        // Held while it runs: a test that clears the states meanwhile cannot take it away.
        if (auto hold = states().try_get<TraceWriteHook>(); hold && hold->before_batch) hold->before_batch();
        write_batch(batch, dropped, dropped_file);
      } catch (const std::exception& e) {
        // The lines are lost; the trace never ends the program.
        log::target("screen_capture_lib::recording").warn("[recording] trace writer: {}", e.what());
      } catch (...) {
        log::target("screen_capture_lib::recording").warn("[recording] trace writer: unknown failure");
      }
      std::lock_guard<std::mutex> l(m_);
      written_ += batch.size();
      idle_.notify_all();
    }
  }

  static void write_batch(const std::deque<Line>& batch, std::uint64_t dropped, const fs::path& dropped_file) {
    std::vector<std::string> texts;
    std::vector<const fs::path*> files;
    for (const auto& l : batch) {
      texts.push_back(l.text);
      files.push_back(&l.file);
    }
    if (dropped > 0 && !dropped_file.empty()) {
      using namespace std::chrono;
      auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
      texts.push_back(trace_line(ms, "trace: " + std::to_string(dropped) + " lines dropped (the writer fell behind)"));
      files.push_back(&dropped_file);
    }
    std::size_t i = 0;
    while (i < texts.size()) {
      std::size_t j = i + 1;
      while (j < texts.size() && *files[j] == *files[i]) ++j;
      write_group(*files[i], texts.begin() + static_cast<std::ptrdiff_t>(i), texts.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }

  std::mutex m_;
  std::condition_variable wake_, idle_;
  std::deque<Line> queue_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  fs::path last_file_;
  std::uint64_t queued_ = 0, written_ = 0;
  std::once_flag start_;
};

Writer& writer() {
  static Writer* w = new Writer();  // its thread outlives every caller; exit is _exit
  return *w;
}

}  // namespace

void append_trace_line(std::string_view prefix, std::string_view text) {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  std::int64_t ms = since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();
  // The folder is resolved now: the line belongs to the configuration of its moment.
  auto dir = paths::app_config_dir();
  if (!dir) return;
  writer().push(*dir / kTraceFile, capped_line(ms, prefix, text));
}

void append_trace_line(const std::string& text) { append_trace_line({}, text); }

bool flush_trace(std::chrono::milliseconds limit) { return writer().flush(limit); }

}  // namespace lv::recording
