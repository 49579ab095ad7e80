#pragma once
// The command dispatcher: turns one call from a page (lv::ipc::Request) into a call of the
// handler bound to that command, and its result into the one answer.
//
// Each area binds its own handlers at start, before the first window opens:
//
//   lv::commands::declare_state<CaptureInProgress>("CaptureInProgress");
//   lv::commands::bind("confirm_capture", [](lv::commands::Call& c) {
//     auto& guard = c.state<CaptureInProgress>("guard");
//     std::int32_t x = c.i32("x");                  // decoded before the handler runs
//     std::uint32_t width = c.u32("width");
//     if (auto err = confirm(guard, x, c.i32("y"), width, c.u32("height")))
//       return lv::commands::Answer::error(*err);
//     return lv::commands::Answer::null();
//   });
//
// Every parameter of the command table is decoded, in declared order, before the handler
// runs; the first that fails rejects the call and the handler never runs. A command
// without a bound handler answers as an unknown one: "Command {name} not found".
// Main-thread commands called on the main thread run inside the dispatcher's call; called
// from another thread (as the transport does) they are decoded on that thread and only the
// handler is posted to the main thread, in call order. Task commands run on lv::tasks(),
// started in call order after the main-thread calls before them.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "commands/records.h"
#include "commands/table.h"
#include "core/ipc.h"
#include "core/state_registry.h"

namespace lv::commands {

// What a handler ends with.
class Answer {
 public:
  enum class Kind {
    Value,
    Error,
    Never
  };

  static Answer json(std::string encoded) { return Answer(Kind::Value, std::move(encoded)); }
  static Answer null() { return json("null"); }
  static Answer error(std::string text) { return Answer(Kind::Error, std::move(text)); }
  // No answer at all (the process is ending).
  static Answer never() { return Answer(Kind::Never, {}); }

  static Answer of(bool v) { return json(v ? "true" : "false"); }
  static Answer of(double v);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  static Answer of(I v) {
    if constexpr (std::is_signed_v<I>)
      return of_int(static_cast<std::int64_t>(v));
    else
      return of_uint(static_cast<std::uint64_t>(v));
  }
  static Answer of_int(std::int64_t v);
  static Answer of_uint(std::uint64_t v);
  static Answer text(std::string_view s);
  static Answer opt_text(const std::optional<std::string>& s);
  template <class T>
  static Answer record(const T& v) {
    return json(to_json(v));
  }

  Kind kind() const { return kind_; }
  const std::string& body() const { return body_; }

 private:
  Answer(Kind k, std::string b) : kind_(k), body_(std::move(b)) {}
  Kind kind_;
  std::string body_;
};

// One call with its parameters already decoded. Accessors name the parameter by its key
// in the command table; asking for a key or type the table does not declare is a
// programming error (the call is rejected with a text saying so).
class Call {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t,
                             double, std::vector<std::uint8_t>, std::any>;

  Call(const CommandSpec& spec, ipc::Request request);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& command() const { return spec_.name; }
  const CommandSpec& spec() const { return spec_; }
  // The label of the window whose page made the call.
  const std::string& window_label() const { return request_.caller_label; }
  // The raw request: body, header map (lower-case names), JSON or bytes.
  const ipc::Request& request() const { return request_; }

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  double f64(std::string_view key) const;
  // Moves the byte array out (large: no copy).
  std::vector<std::uint8_t> take_bytes(std::string_view key);

  template <class T>
  const T& record(std::string_view key) const {
    const Value& v = named(key, ArgType::Record, false);
    return std::any_cast<const T&>(std::get<std::any>(v));
  }
  template <class T>
  std::optional<T> opt_record(std::string_view key) const {
    const Value& v = named(key, ArgType::Record, true);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::any_cast<const T&>(std::get<std::any>(v));
  }
  template <class T>
  T& state(std::string_view key) const {
    auto [ptr, type] = state_slot(key);
    if (type != std::type_index(typeid(T))) wrong_state_type(key);
    return *static_cast<T*>(ptr.get());
  }

  // Decodes every parameter in declared order; else the rejection text.
  Status decode();

 private:
  const Value& named(std::string_view key, ArgType type, bool optional) const;
  std::pair<std::shared_ptr<void>, std::type_index> state_slot(std::string_view key) const;
  [[noreturn]] void wrong_state_type(std::string_view key) const;
  std::size_t index_of(std::string_view key) const;

  const CommandSpec& spec_;
  ipc::Request request_;
  std::vector<Value> values_;
  std::vector<std::shared_ptr<void>> states_;
  std::vector<std::type_index> state_types_;
};

using HandlerFn = std::function<Answer(Call&)>;

// Binds the handler of a command of the table. False when the name is not in the table or
// the command is already bound (the first binding stays).
bool bind(std::string_view name, HandlerFn fn);
bool is_bound(std::string_view name);
// Removes every binding except the dispatcher's own (tests).
void reset_bindings_for_test();

// Lets the dispatcher look up shared states of type T for parameters that name the state
// type `type_name` in the command table ("CaptureInProgress", "SettingsState", ...).
// An undeclared or unregistered state rejects the call with the missing-state text.
void declare_state_lookup(std::string_view type_name, std::type_index type,
                          std::function<std::shared_ptr<void>()> lookup);
template <class T>
void declare_state(std::string_view type_name) {
  declare_state_lookup(type_name, std::type_index(typeid(T)),
                       [] { return std::static_pointer_cast<void>(lv::states().try_get<T>()); });
}

// Decoder of a record argument type of the table ("Settings"); VideoRect, VideoRatio and
// ScrollRegion are built in. The record comes as a std::any of its type.
using RecordDecoder = std::function<Result<std::any>(const nlohmann::json& v)>;
void register_record_decoder(std::string_view type_name, RecordDecoder decoder);

// Whether a state lookup, or a record decoder, exists for the type name: every command of the
// table can decode its parameters only when each it names has one.
bool is_state_declared(std::string_view type_name);
bool has_record_decoder(std::string_view type_name);

// The dispatcher: answers every call exactly once (except a handler's Answer::never()).
void dispatch(ipc::Request request, ipc::Responder respond);
// The dispatcher as the transport's handler; the application installs it.
ipc::Handler handler();
// The commands' body caps (the table's max_body) as the transport checks them, before it has
// read a body whole; the dispatcher checks them too, before it parses a body.
ipc::BodyCaps body_caps();

// The rejection texts of the command layer.
std::string not_found_text(std::string_view name);
std::string arg_error_prefix(std::string_view key, std::string_view command);
std::string state_missing_text(std::string_view key, std::string_view command);
// A body over the command's cap, in the interface's language.
std::string body_too_large_text(std::string_view command, std::uint64_t cap);

}  // namespace lv::commands
