#pragma once
// Log files turned into report attachments: the tail of the file, the user's folders and
// name hidden, gzip-compressed and Base64-encoded.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lv::diagnostics {

struct ReportFile {
  std::string name;          // a bare file name ("Lumivane.log", "panic.log")
  std::uint64_t orig_size = 0;  // the whole file's size, before the tail was cut
  std::string gzip_base64;   // Base64 of one gzip member holding the masked tail
};

// What masking hides, read from the process at each report.
struct MaskInputs {
  std::optional<std::string> user_profile;  // USERPROFILE
  std::optional<std::string> user_name;     // USERNAME
  std::optional<std::string> home;          // the home folder (HOME, else the password database)
  std::optional<std::string> login;         // the login name (password database, USER, LOGNAME)
};
MaskInputs process_mask_inputs();

// `text` with the profile folder (in its three spellings) replaced by "C:\Users\****" and
// its doubled/forward-slash forms, the home folder by "/home/****", and the user and login
// names standing as whole words by "****". ASCII letters compare in any case.
std::string mask_user_paths(std::string_view text, const MaskInputs& in);
std::string mask_user_paths(std::string_view text);

// One gzip member of `data` (deflate level 6, no name, time 0, OS 255); nullopt on failure.
std::optional<std::string> gzip_compress(std::string_view data);
// Standard padded Base64 without line breaks.
std::string base64_encode(std::string_view data);

// The attachment of the log file `path`: its last `max_bytes` bytes, decoded as UTF-8 (invalid
// sequences become U+FFFD), masked, compressed and encoded. Nothing when the file is
// missing, unreadable or empty, or when compression fails.
std::optional<ReportFile> read_log_attachment(const std::filesystem::path& path,
                                              std::string name, std::size_t max_bytes);

}  // namespace lv::diagnostics
