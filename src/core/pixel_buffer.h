#pragma once
// Byte buffers for whole images. A screen's worth of fresh memory faults in one 4 KiB page at
// a time (about 25 ms for 1920x1080 on a virtual machine, a quarter of a second at 3840x2160),
// and every capture needs a new one while the last snapshot is still held. Large buffers are
// therefore mapped on their own, aligned to 2 MiB and marked for transparent huge pages, so
// they fault in a few big steps; and the last one freed is kept for the next buffer of the
// same size (the next capture of the same screen), which then faults in nothing at all.
// Only a screen's worth is kept: a larger buffer (a huge decoded image) is given back to the
// system when freed, so it never stays resident.
// A buffer made with a size (`PixelBytes b(n)`, `resize(n)`) is zero-filled, as any vector is;
// `unfilled_pixel_bytes(n)` leaves the memory as it comes (a kept buffer as its last user left
// it), for a writer that puts every byte itself: zeroing a screen first costs about as much
// as copying it.
// A buffer may also be made on memory another owner lends it (`lent_pixel_bytes`: a segment
// the display server copied the screen into): freed, it goes back to that owner.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace lv {

// The most a kept buffer may hold, whatever the screens report: 8192 x 8192 RGBA.
inline constexpr std::size_t kMaxKeptPixelBytes = std::size_t(256) << 20;
// Until the screen is known: one 3840 x 2160 screen.
inline constexpr std::size_t kDefaultKeptPixelBytes = std::size_t(3840) * 2160 * 4;

namespace pixel_detail {

// Mappings are whole 2 MiB pages.
constexpr std::size_t mapping_size(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t(2) << 20;
  return (bytes + huge - 1) & ~(huge - 1);
}

// One mapping kept for reuse: the most recently freed one, no larger than `limit`.
struct Parked {
  std::mutex m;
  void* p = nullptr;
  std::size_t len = 0;
  std::size_t limit = mapping_size(kDefaultKeptPixelBytes);
};
inline Parked& parked() {
  static Parked slot;
  return slot;
}
inline void* take_parked(std::size_t len) {
  auto& s = parked();
  std::lock_guard<std::mutex> l(s.m);
  if (!s.p || s.len != len) return nullptr;
  void* p = s.p;
  s.p = nullptr;
  return p;
}
inline void park(void* p, std::size_t len) {
  auto& s = parked();
  void* old = nullptr;
  std::size_t old_len = 0;
  {
    std::lock_guard<std::mutex> l(s.m);
    if (len > s.limit) {
      old = p;  // too large to keep: given back below, the kept one stays
      old_len = len;
    } else {
      old = s.p;
      old_len = s.len;
      s.p = p;
      s.len = len;
    }
  }
  if (old) munmap(old, old_len);
}

// Buffers on lent memory, by address, with what gives each back; never destroyed, since
// buffers may be freed while the process ends.
struct Lent {
  std::mutex m;
  std::vector<std::pair<void*, std::function<void()>>> out;
  std::atomic<std::size_t> count{0};
};
inline Lent& lent() {
  static Lent* l = new Lent;
  return *l;
}
// The memory the next allocation of exactly `lend_next_len` bytes on this thread takes.
inline thread_local void* lend_next = nullptr;
inline thread_local std::size_t lend_next_len = 0;

// Gives lent memory back to its owner; false when `p` is not lent.
inline bool give_back(void* p) noexcept {
  auto& l = lent();
  if (l.count.load(std::memory_order_acquire) == 0) return false;
  std::function<void()> back;
  {
    std::lock_guard<std::mutex> g(l.m);
    auto it = l.out.begin();
    while (it != l.out.end() && it->first != p) ++it;
    if (it == l.out.end()) return false;
    back = std::move(it->second);
    l.out.erase(it);
    l.count.fetch_sub(1, std::memory_order_release);
  }
  if (back) back();
  return true;
}

// An element made from this is left unset.
struct Unfilled {};

// `n` of them, as the forward range the vector is built from.
struct UnfilledRange {
  using iterator_category = std::forward_iterator_tag;
  using value_type = Unfilled;
  using difference_type = std::ptrdiff_t;
  using pointer = const Unfilled*;
  using reference = Unfilled;
  std::size_t n = 0;
  Unfilled operator*() const { return {}; }
  UnfilledRange& operator++() {
    ++n;
    return *this;
  }
  UnfilledRange operator++(int) {
    UnfilledRange was = *this;
    ++n;
    return was;
  }
  bool operator==(const UnfilledRange&) const = default;
};

}  // namespace pixel_detail

// The screen's size in RGBA bytes, from whoever learns it (the snapshot): buffers up to it
// (rounded up to the mapping size, at most kMaxKeptPixelBytes) are kept for reuse. A kept
// buffer larger than the new size is given back at once.
inline void keep_pixel_buffers_up_to(std::size_t screen_bytes) {
  const std::size_t limit =
      screen_bytes > kMaxKeptPixelBytes ? kMaxKeptPixelBytes : pixel_detail::mapping_size(screen_bytes);
  auto& s = pixel_detail::parked();
  void* old = nullptr;
  std::size_t old_len = 0;
  {
    std::lock_guard<std::mutex> l(s.m);
    s.limit = limit;
    if (s.p && s.len > limit) {
      old = std::exchange(s.p, nullptr);
      old_len = std::exchange(s.len, 0);
    }
  }
  if (old) munmap(old, old_len);
}

// The bytes of the buffer kept for reuse (0 when none is kept).
inline std::size_t kept_pixel_bytes() {
  auto& s = pixel_detail::parked();
  std::lock_guard<std::mutex> l(s.m);
  return s.p ? s.len : 0;
}

template <class T>
struct PixelAllocator {
  using value_type = T;
  static constexpr std::size_t kHuge = std::size_t(2) << 20;

  PixelAllocator() noexcept = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  static std::size_t mapped_length(std::size_t bytes) { return pixel_detail::mapping_size(bytes); }

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    std::size_t bytes = n * sizeof(T);
    if (pixel_detail::lend_next && bytes == pixel_detail::lend_next_len)
      return static_cast<T*>(std::exchange(pixel_detail::lend_next, nullptr));
    if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
    std::size_t len = mapped_length(bytes);
    if (void* kept = pixel_detail::take_parked(len)) return static_cast<T*>(kept);
    void* raw = mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    std::size_t tail = start + len + kHuge - (aligned + len);
    if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);  // a hint: 4 KiB pages otherwise
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (pixel_detail::give_back(p)) return;
    std::size_t bytes = n * sizeof(T);
    if (bytes < kHuge)
      ::operator delete(p);
    else
      pixel_detail::park(p, mapped_length(bytes));
  }

  template <class U, class... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) == 1 && (std::is_same_v<std::remove_cvref_t<A>, pixel_detail::Unfilled> && ...))
      ::new (static_cast<void*>(p)) U;  // default-initialised: no value written
    else
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }

  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

// An image's pixel bytes.
using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// `n` bytes left as the memory holds them: the caller writes every one before anyone reads.
inline PixelBytes unfilled_pixel_bytes(std::size_t n) {
  return PixelBytes(pixel_detail::UnfilledRange{0}, pixel_detail::UnfilledRange{n});
}

// `n` bytes (n > 0) on the memory at `p`, which its owner lends until the buffer is freed:
// then `give_back` runs, once, on the thread that frees it. The bytes are left as they are.
// A copy of the buffer is ordinary memory; only this buffer (or the one it is moved into)
// holds the lent memory.
inline PixelBytes lent_pixel_bytes(std::uint8_t* p, std::size_t n, std::function<void()> give_back) {
  auto& l = pixel_detail::lent();
  {
    std::lock_guard<std::mutex> g(l.m);
    l.out.emplace_back(p, std::move(give_back));
    l.count.fetch_add(1, std::memory_order_release);
  }
  pixel_detail::lend_next = p;
  pixel_detail::lend_next_len = n;
  PixelBytes b(pixel_detail::UnfilledRange{0}, pixel_detail::UnfilledRange{n});
  // Nothing was allocated (n == 0): the memory goes back at once.
  if (std::exchange(pixel_detail::lend_next, nullptr)) pixel_detail::give_back(p);
  return b;
}

}  // namespace lv
