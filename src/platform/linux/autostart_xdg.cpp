// The XDG autostart entry. Written to a private temporary file beside the entry and
// renamed over it, so a reader never sees half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "core/files.h"
#include "core/paths.h"
#include "platform/autostart.h"

namespace lv::platform {

namespace fs = std::filesystem;

std::filesystem::path xdg_autostart_file() {
  auto c = paths::config_home();
  if (c.empty()) return {};
  return c / "autostart" / "lumivane.desktop";
}

std::string desktop_exec_quote(const std::string& arg) {
  // Quoting rule of the Exec key: inside double quotes, `"`, "`", `$` and `\` take a
  // backslash; field codes are `%`, so a literal one is `%%`.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The value is then a string value, whose own escape rule doubles every backslash.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string desktop_entry_text(const fs::path& executable, const std::vector<std::string>& args) {
  std::string exec = desktop_exec_quote(executable.string());
  for (auto& a : args) {
    exec += ' ';
    exec += desktop_exec_quote(a);
  }
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=Lumivane\n";
  t += "Exec=";
  t += exec;
  t += '\n';
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

namespace {

std::string errtext() { return std::strerror(errno); }

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A string value's own escapes: \s \n \t \r \\.
std::string unescape_string_value(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    switch (char c = v[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default: out.push_back('\\'), out.push_back(c); break;  // left to the Exec rules
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> desktop_exec_arguments(const std::string& exec_value) {
  const std::string v = unescape_string_value(exec_value);
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && v[i] == ' ') ++i;
    if (i == v.size()) break;
    std::string arg;
    bool field_code_only = false;
    while (i < v.size() && v[i] != ' ') {
      char c = v[i];
      if (c == '"') {
        for (++i; i < v.size() && v[i] != '"'; ++i) {
          if (v[i] == '\\' && i + 1 < v.size()) ++i;
          else if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
          arg.push_back(v[i]);
        }
        if (i < v.size()) ++i;  // the closing quote
      } else if (c == '%' && i + 1 < v.size()) {
        if (v[i + 1] == '%') arg.push_back('%');
        else field_code_only = arg.empty();  // %f, %u, …: nothing when started without files
        i += 2;
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    if (!(field_code_only && arg.empty())) args.push_back(std::move(arg));
  }
  return args;
}

namespace {

class XdgAutoStart : public AutoStart {
 public:
  XdgAutoStart(fs::path exe, std::vector<std::string> args)
      : exe_(std::move(exe)), args_(std::move(args)) {}

  Status enable() override {
    const fs::path file = xdg_autostart_file();
    if (file.empty()) return err("no config folder");
    if (exe_.empty()) return err("executable path unknown");
    if (!paths::ensure_dir(file.parent_path()))
      return err("create " + file.parent_path().string() + ": " + errtext());
    const std::string text = desktop_entry_text(exe_, args_);
    const fs::path tmp = files::temp_path_for(file);  // cleared at start if a crash leaves it
    int fd = paths::create_private_file(tmp);
    if (fd < 0) return err("create " + tmp.string() + ": " + errtext());
    const char* p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::string e = "write: " + errtext();
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(e);
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      std::string e = "write: " + errtext();
      ::unlink(tmp.c_str());
      return err(e);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      std::string e = "rename: " + errtext();
      ::unlink(tmp.c_str());
      return err(e);
    }
    return Status::success();
  }

  Status disable() override {
    const fs::path file = xdg_autostart_file();
    if (file.empty()) return err("no config folder");
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return err("remove: " + errtext());
    return Status::success();
  }

  Result<bool> is_enabled() override {
    const fs::path file = xdg_autostart_file();
    if (file.empty()) return err("no config folder");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    // Opened as a regular file of bounded size: nothing swapped in can hold up the read.
    std::string text;
    files::ReadOptions opt;
    opt.max_bytes = 1u << 20;
    if (!files::read_regular_file(file, opt, text)) return err("read " + file.string());
    // Only the main group counts, and only an entry that starts this program: an entry of
    // the same name that runs something else (edited by hand, or left by another copy) is
    // not ours.
    std::istringstream in(text);
    std::string line, group;
    std::optional<std::string> exec;
    bool off = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        group = line;
        continue;
      }
      if (group != "[Desktop Entry]") continue;
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
      if (key == "Exec") exec = value;
      else if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
        off = true;
    }
    if (off || !exec) return false;
    return starts_this_program(desktop_exec_arguments(*exec));
  }

 private:
  bool starts_this_program(const std::vector<std::string>& args) const {
    if (args.empty() || exe_.empty()) return false;
    const fs::path program(args.front());
    if (program == exe_) return true;
    std::error_code ec;
    return program.is_absolute() && fs::equivalent(program, exe_, ec);
  }

 private:
  fs::path exe_;
  std::vector<std::string> args_;
};

}  // namespace

std::shared_ptr<AutoStart> make_xdg_autostart(fs::path executable, std::vector<std::string> args) {
  return std::make_shared<XdgAutoStart>(std::move(executable), std::move(args));
}

}  // namespace lv::platform
