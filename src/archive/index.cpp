#include "archive/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdio.h>

#include "archive/cleanup.h"
#include "core/files.h"
#include "core/log.h"

namespace lv::archive {

namespace {

auto& L() { return lv::log::target(kLogTarget); }

std::string debug_opt(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The first bytes of a file, for content sniffing.
std::optional<std::vector<std::uint8_t>> read_head(const fs::path& p, std::size_t n) {
  std::vector<std::uint8_t> out;
  if (!lv::files::read_regular_head(p, n, out)) return std::nullopt;
  return out;
}

}  // namespace

fs::path unique_archive_path(const fs::path& folder, std::int64_t created_at_ms,
                             const std::string& ext) {
  std::string stem = "Lumivane-" + format_local_ms(created_at_ms, "%Y%m%d-%H%M%S");
  struct stat st {};
  fs::path plain = folder / (stem + "." + ext);
  if (::stat(plain.c_str(), &st) != 0) return plain;
  for (int n = 1; n <= 999; ++n) {
    char num[8];
    std::snprintf(num, sizeof num, "-%03d", n);
    fs::path p = folder / (stem + num + "." + ext);
    if (::stat(p.c_str(), &st) != 0) return p;
  }
  return folder / (stem + "-" + std::to_string(created_at_ms) + "." + ext);
}

fs::path incoming_dir() { return output::library_root() / ".incoming"; }

namespace {

// Moves `from` to `to` unless `to` exists (atomically).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  int e = lv::files::place_temp_file(from, to, lv::files::Place::NoReplace);
  if (e == 0) ::unlink(from.c_str());  // left behind when the file system only links
  return e;
}

// Serialises the choice of a free name with the move into it, within the process.
std::mutex& naming_mutex() {
  static std::mutex m;
  return m;
}

bool safe_uuid(const std::string& uuid) {
  if (uuid.empty() || uuid.size() > 64) return false;
  for (char c : uuid)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
      return false;
  return true;
}

}  // namespace

std::size_t recover_incoming(ArchiveDb& db) {
  std::size_t placed = 0;
  std::error_code ec;
  fs::path dir = incoming_dir();
  if (auto ours = lv::files::check_own_folder(dir); !ours) {
    L().warn("[archive] 들어오는 폴더를 쓰지 않음: {}", ours.error());
    return 0;
  }
  if (!fs::is_directory(dir, ec)) return 0;
  std::vector<fs::path> parts;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    parts.push_back(it->path());
  for (const auto& part : parts) {
    std::string uuid = part.stem().string();
    std::optional<std::string> target;
    if (part.extension() == ".part" && safe_uuid(uuid)) {
      auto r = with_locked<std::optional<std::string>>(db, [&](sql::Connection& c) -> std::optional<std::string> {
        sql::Statement st(c, "SELECT archive_path FROM captures WHERE uuid = ?1");
        st.bind(1, uuid);
        if (!st.step()) return std::nullopt;
        return st.get_text(0);
      });
      if (!r) continue;  // unknown: leave it for the next start
      target = *r;
    }
    struct stat st {};
    if (target && ::stat(target->c_str(), &st) != 0) {
      fs::create_directories(fs::path(*target).parent_path(), ec);
      if (rename_no_replace(part, *target) == 0) {
        ++placed;
        continue;
      }
    }
    fs::remove(part, ec);
  }
  return placed;
}

std::pair<int, int> thumbnail_size(int width, int height) {
  double ratio = std::min(static_cast<double>(kThumbSide) / width,
                          static_cast<double>(kThumbSide) / height);
  long w = std::lround(width * ratio);
  long h = std::lround(height * ratio);
  return {static_cast<int>(std::max(1L, w)), static_cast<int>(std::max(1L, h))};
}

Result<std::vector<std::uint8_t>> encode_thumbnail(const lv::imaging::Image& picture) {
  using R = Result<std::vector<std::uint8_t>>;
  if (picture.empty()) return err("empty picture");
  auto [w, h] = thumbnail_size(picture.width, picture.height);
  lv::imaging::Image small = lv::imaging::resize(picture, w, h);
  // Alpha is dropped, not blended: transparent areas show their stored colour.
  for (std::size_t i = 3; i < small.rgba.size(); i += 4) small.rgba[i] = 255;
  auto jpeg = lv::imaging::encode_jpeg(small, 80);
  if (!jpeg) return err("jpeg: " + jpeg.error());
  return R(std::move(*jpeg));
}

Result<std::string> store_thumbnail(const std::vector<std::uint8_t>& jpeg, const std::string& uuid) {
  using R = Result<std::string>;
  fs::path dir = thumbnails_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(ec.message());
  fs::path out = dir / (uuid + ".jpg");
  // Complete or not at all: a crash leaves only a temporary file, cleared at the next start.
  lv::files::WriteOptions opt;
  opt.sync = false;  // a lost thumbnail is made again by the backfill
  if (int e = lv::files::write_file_atomic(out, jpeg.data(), jpeg.size(), opt)) return err(os_error(e));
  return R(out.string());
}

Result<std::string> write_thumbnail(const lv::imaging::Image& picture, const std::string& uuid) {
  auto jpeg = encode_thumbnail(picture);
  if (!jpeg) return err(jpeg.error());
  return store_thumbnail(*jpeg, uuid);
}

namespace {

// The picture of the bytes, within the pixel cap.
Result<lv::imaging::Image> decode_for_thumbnail(const std::vector<std::uint8_t>& bytes) {
  using R = Result<lv::imaging::Image>;
  std::span<const std::uint8_t> span(bytes.data(), bytes.size());
  if (auto size = lv::imaging::png_size(span)) {
    std::uint64_t px = static_cast<std::uint64_t>(std::max(0, size->first)) *
                       static_cast<std::uint64_t>(std::max(0, size->second));
    if (px > lv::imaging::kMaxPixels) return err("decode: image too large");
  }
  auto img = lv::imaging::decode_image(span);
  if (!img) return err("decode: " + img.error());
  return R(std::move(*img));
}

}  // namespace

Result<std::string> thumbnail_from_bytes(const std::vector<std::uint8_t>& bytes,
                                         const std::string& uuid) {
  auto img = decode_for_thumbnail(bytes);
  if (!img) return err(img.error());
  return write_thumbnail(*img, uuid);
}

std::size_t sweep_thumbnail_leftovers(ArchiveDb& db) {
  fs::path dir = thumbnails_dir();
  if (auto ours = lv::files::check_own_folder(dir); !ours) {
    L().warn("[archive] 썸네일 폴더 정리 건너뜀: {}", ours.error());
    return 0;
  }
  std::size_t removed = lv::files::remove_stale_temps(dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return removed;
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".jpg" && safe_uuid(p.stem().string()) && it->is_regular_file(ec))
      found.emplace_back(p.stem().string(), p);
  }
  if (found.empty()) return removed;
  auto known = with_locked<std::vector<bool>>(db, [&](sql::Connection& c) {
    sql::Statement st(c, "SELECT 1 FROM captures WHERE uuid = ?1");
    std::vector<bool> out;
    for (const auto& f : found) {
      st.reset();
      st.bind(1, f.first);
      out.push_back(st.step());
    }
    return out;
  });
  if (!known) return removed;  // unsure: keep them
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!(*known)[i] && fs::remove(found[i].second, ec)) ++removed;
  return removed;
}

void index_capture(const std::string& uuid, CaptureSource src, CaptureMeta meta,
                   std::optional<ThumbFrame> frame) {
  auto fail = [](const std::string& text) {
    L().warn("[archive] index_capture 실패(캡처 자체는 정상): {}", text);
  };
  try {
    const bool in_place = std::holds_alternative<source::InPlace>(src);
    std::int64_t created_at = in_place ? std::get<source::InPlace>(src).created_at_ms : now_epoch_ms();
    const std::string ext = meta.media_type == "video" ? "mp4" : meta.media_type == "gif" ? "gif" : "png";

    // The database comes first: without it nothing is copied.
    auto db = archive_db();
    if (!db) return fail(kNotInitialized);
    // The uuid names files; anything but hex digits and hyphens is refused.
    if (!safe_uuid(uuid)) return fail("invalid uuid");

    if (auto* b = std::get_if<source::Bytes>(&src)) {
      if (ext == "png" && !lv::imaging::is_png(b->data))
        return fail("media write: not a PNG image");
    } else if (auto* c = std::get_if<source::Copy>(&src)) {
      // An unreadable source is reported by the copy itself.
      auto head = read_head(c->path, 8);
      if (ext == "png" && head && !lv::imaging::is_png(*head))
        return fail("media copy: not a PNG image");
    }

    // 1. The media file: written under a temporary name, named once its row is in.
    fs::path library_file;
    fs::path part;
    fs::path month_dir;
    if (in_place) {
      library_file = std::get<source::InPlace>(src).path;
    } else {
      const bool is_bytes = std::holds_alternative<source::Bytes>(src);
      month_dir = archive_month_dir(meta.media_type, created_at);
      std::error_code ec;
      fs::create_directories(month_dir, ec);
      if (!ec) fs::create_directories(incoming_dir(), ec);
      if (ec) return fail("media dir: " + ec.message());
      part = incoming_dir() / (uuid + ".part");
      if (is_bytes) {
        auto& data = std::get<source::Bytes>(src).data;
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return fail("media write: " + os_error(errno));
        bool okw = write_all(fd, data.data(), data.size());
        int e = errno;
        if (::close(fd) != 0 && okw) {
          okw = false;
          e = errno;
        }
        if (!okw) {
          fs::remove(part, ec);
          return fail("media write: " + os_error(e));
        }
      } else {
        fs::copy_file(std::get<source::Copy>(src).path, part, fs::copy_options::overwrite_existing, ec);
        if (ec) {
          std::error_code ec2;
          fs::remove(part, ec2);
          return fail("media copy: " + ec.message());
        }
      }
    }

    // 2. Size as the file system reports it now.
    std::optional<std::int64_t> file_size;
    {
      struct stat st {};
      const fs::path& sized = in_place ? library_file : part;
      if (::stat(sized.c_str(), &st) == 0) file_size = static_cast<std::int64_t>(st.st_size);
    }

    // 3. Thumbnail, encoded now and written only once its row is in (a repeated uuid, whose
    //    insert fails, never replaces another entry's thumbnail); never stops the indexing.
    std::optional<std::vector<std::uint8_t>> thumb_jpeg;
    if (auto* b = std::get_if<source::Bytes>(&src)) {
      Result<std::vector<std::uint8_t>> t = err("");
      if (b->picture && !b->picture->empty()) {
        t = encode_thumbnail(*b->picture);
      } else {
        auto img = decode_for_thumbnail(b->data);
        t = img ? encode_thumbnail(*img) : err(img.error());
      }
      if (t) thumb_jpeg = std::move(*t);
      else L().warn("[archive] 썸네일 실패: {}", t.error());
    } else if (frame) {
      Result<std::vector<std::uint8_t>> t = err("bgra size mismatch");
      std::uint64_t need = static_cast<std::uint64_t>(frame->width) * 4u * frame->height;
      bool fits = frame->width > 0 && frame->height > 0 && need <= frame->pixels.size();
      if (fits && static_cast<std::uint64_t>(frame->width) * frame->height > lv::imaging::kMaxPixels)
        t = err("decode: image too large");
      else if (fits) {
        lv::imaging::Image pic(static_cast<int>(frame->width), static_cast<int>(frame->height));
        std::memcpy(pic.rgba.data(), frame->pixels.data(), pic.rgba.size());
        for (std::size_t i = 0; i + 3 < pic.rgba.size(); i += 4) std::swap(pic.rgba[i], pic.rgba[i + 2]);
        t = encode_thumbnail(pic);
      }
      if (t) thumb_jpeg = std::move(*t);
      else L().warn("[archive] 영상 썸네일 실패: {}", t.error());
    }

    // 4. The row, then the library name. The name choice and the move are one step
    //    towards other indexings of this process.
    std::string error;
    {
      std::unique_lock<std::mutex> naming(naming_mutex(), std::defer_lock);
      if (!in_place) {
        naming.lock();
        library_file = unique_archive_path(month_dir, created_at, ext);
      }
      {
        auto lock = db->lock();
        if (lock.poisoned()) {
          error = std::string("db lock: ") + kPoisoned;
        } else {
          try {
            sql::Statement st(lock.conn(),
                              "INSERT INTO captures (uuid, media_type, created_at, archive_path, "
                              "thumb_path, export_path, file_size, width, height, scale_factor, "
                              "capture_kind, source_app, source_title, duration_ms, has_audio) "
                              "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
            st.bind(1, uuid).bind(2, meta.media_type).bind(3, created_at);
            st.bind(4, std::string_view(library_file.native()));
            st.bind_null(5);
            st.bind(6, meta.export_path).bind(7, file_size);
            st.bind(8, static_cast<std::int64_t>(meta.width)).bind(9, static_cast<std::int64_t>(meta.height));
            st.bind(10, meta.scale_factor).bind(11, meta.capture_kind);
            st.bind(12, meta.source_app).bind(13, meta.source_title);
            if (meta.duration_ms) st.bind(14, static_cast<std::int64_t>(*meta.duration_ms));
            else st.bind_null(14);
            if (meta.has_audio) st.bind(15, static_cast<std::int64_t>(*meta.has_audio ? 1 : 0));
            else st.bind_null(15);
            st.run();
          } catch (const sql::SqlError& e) {
            error = std::string("insert: ") + e.what();
          }
        }
      }
      if (!error.empty()) {
        // Undo what this call made; an in-place recording stays where it is.
        std::error_code ec;
        if (!in_place) fs::remove(part, ec);
        return fail(error);
      }
      if (!in_place) {
        int rc = rename_no_replace(part, library_file);
        for (int tries = 0; rc == EEXIST && tries < 1000; ++tries) {
          // Someone else took the name since it was chosen: the next free one.
          library_file = unique_archive_path(month_dir, created_at, ext);
          auto lock = db->lock();
          try {
            sql::Statement up(lock.conn(), "UPDATE captures SET archive_path = ?1 WHERE uuid = ?2");
            up.bind(1, std::string_view(library_file.native())).bind(2, uuid);
            up.run();
          } catch (const sql::SqlError& e) {
            rc = EIO;
            error = e.what();
            break;
          }
          lock.unlock();
          rc = rename_no_replace(part, library_file);
        }
        if (rc != 0) {
          // The file cannot be named: take the fresh row back so no entry points nowhere.
          if (error.empty()) error = os_error(rc);
          auto lock = db->lock();
          try {
            sql::Statement del(lock.conn(), "DELETE FROM captures WHERE uuid = ?1");
            del.bind(1, uuid);
            del.run();
          } catch (const sql::SqlError&) {
          }
          lock.unlock();
          std::error_code ec;
          fs::remove(part, ec);
          return fail("media write: " + error);
        }
      }
    }

    // 5. The thumbnail of the committed row.
    if (thumb_jpeg) {
      auto t = store_thumbnail(*thumb_jpeg, uuid);
      if (!t) {
        L().warn("[archive] 썸네일 실패: {}", t.error());
      } else {
        auto lock = db->lock();
        if (lock.poisoned()) return fail(std::string("db lock: ") + kPoisoned);
        try {
          sql::Statement up(lock.conn(), "UPDATE captures SET thumb_path = ?1 WHERE uuid = ?2");
          up.bind(1, *t).bind(2, uuid);
          up.run();
        } catch (const sql::SqlError& e) {
          L().warn("[archive] 썸네일 실패: {}", e.what());
        }
      }
    }

    L().info("[archive] indexed {} {} {}x{} kind={} app={}", short_uuid(uuid), meta.media_type,
             meta.width, meta.height, debug_opt(meta.capture_kind), debug_opt(meta.source_app));
    emit_capture_indexed(uuid);
    maybe_start_auto_clean_after_index(uuid);
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

}  // namespace lv::archive
