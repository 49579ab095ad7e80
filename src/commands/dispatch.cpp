/*
 * Takes one request from a page, finds the handler bound to its command, decodes the declared
 * parameters and sends the handler's Answer back through the responder. Handlers, state lookups
 * and record decoders share one process-wide registry behind a shared mutex: binding and declaring
 * lock it exclusively, calls lock it shared. A Call must be decoded before its handler runs,
 * because the accessors read the slots that decode() fills. Main-thread commands run inline or are
 * posted to the main loop; the others are spawned on the task runtime.
 */
#include "commands/dispatch.h"

#include <map>
#include <shared_mutex>
#include <stdexcept>

#include "commands/args.h"
#include "commands/json_write.h"
#include "core/panic.h"
#include "core/ui_lang.h"
#include "core/task_runtime.h"
#include "runtime/main_loop.h"

namespace lv::commands {

// The body of a Value answer is JSON that is already encoded, so numbers become text here and
// run_decoded() passes that text on unchanged.
Answer Answer::of(double v) {
  std::string s;
  json::write_double(s, v);
  return json(std::move(s));
}
Answer Answer::of_int(std::int64_t v) {
  std::string s;
  json::write_int(s, v);
  return json(std::move(s));
}
Answer Answer::of_uint(std::uint64_t v) {
  std::string s;
  json::write_uint(s, v);
  return json(std::move(s));
}
// Takes plain text and quotes it, unlike json(), which expects encoded JSON. An empty string stays
// a string; opt_text() gives null for a missing one.
Answer Answer::text(std::string_view s) { return json(json::quote(s)); }
Answer Answer::opt_text(const std::optional<std::string>& s) {
  return s ? text(std::string_view(*s)) : null();
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Ends in a colon and a space because decode() appends the reason directly: key `x` of
// `confirm_capture` gives "invalid args `x` for command `confirm_capture`: ".
std::string arg_error_prefix(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// Used by both dispatch() and body_caps(), so a body refused at either place gets the same words.
std::string body_too_large_text(std::string_view command, std::uint64_t cap) {
  const std::string name(command), n = std::to_string(cap);
  return ui_text(name + ": the request is too large (at most " + n + " bytes)",
                 name + ": 요청이 너무 큽니다 (최대 " + n + "바이트)");
}

std::string state_missing_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

namespace {

// The lookup returns a shared_ptr<void>, which has lost its type. The type_index kept beside it is
// what Call::state<T>() compares before it casts back.
struct StateLookup {
  std::type_index type;
  std::function<std::shared_ptr<void>()> lookup;
};

// Handlers and decoders are held by shared_ptr so that a call can copy the pointer under the lock
// and run the function after releasing it; an entry replaced or cleared meanwhile stays alive for
// that call. std::less<> lets find() take a string_view without building a string.
struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<const HandlerFn>, std::less<>> handlers;
  std::map<std::string, StateLookup, std::less<>> states;
  std::map<std::string, std::shared_ptr<const RecordDecoder>, std::less<>> records;
};

// Wraps a typed decoder as one that returns std::any, so that decoders of different records fit in
// one map. The any holds exactly T, which the any_cast in Call::record<T>() depends on.
template <class T, Result<T> (*Fn)(const nlohmann::json&)>
RecordDecoder record_decoder() {
  return [](const nlohmann::json& v) -> Result<std::any> {
    auto r = Fn(v);
    if (!r) return err(r.error());
    return std::any(std::move(*r));
  };
}

// Needs the maps to itself: registry() calls it before anyone else can see the object, and
// reset_bindings_for_test() calls it under the exclusive lock. The names added here count as
// bound, so a later bind() of one returns false.
void add_builtins(Registry& r) {
  auto constant = [&r](const char* name, const char* body) {
    r.handlers[name] = std::make_shared<const HandlerFn>(
        [text = std::string(body)](Call&) { return Answer::json(text); });
  };
  // X11 needs no permission to record the screen.
  constant("check_screen_recording_permission", "true");
  constant("request_screen_recording_permission", "true");
  constant("open_screen_recording_settings", "null");
  // Written straight into the map. register_record_decoder() would call registry() again while its
  // static is still being initialised, and on a reset it would wait for a lock this thread already
  // holds.
  r.records["VideoRect"] = std::make_shared<const RecordDecoder>(
      record_decoder<VideoRect, decode_video_rect>());
  r.records["VideoRatio"] = std::make_shared<const RecordDecoder>(
      record_decoder<VideoRatio, decode_video_ratio>());
  r.records["ScrollRegion"] = std::make_shared<const RecordDecoder>(
      record_decoder<ScrollRegion, decode_scroll_region>());
}

Registry& registry() {
  // The initialiser of a local static runs once even when several threads arrive together, so the
  // built-ins are in place before any caller gets the reference.
  static Registry* r = [] {
    auto* reg = new Registry;  // lives for the process: tasks may still run at exit
    add_builtins(*reg);
    return reg;
  }();
  return *r;
}

// Returns a copy of the shared pointer, so the handler outlives the lock and runs without it. Null
// means nothing is bound.
std::shared_ptr<const HandlerFn> find_handler(std::string_view name) {
  Registry& r = registry();
  std::shared_lock l(r.mutex);
  auto it = r.handlers.find(name);
  return it == r.handlers.end() ? nullptr : it->second;
}

// Decodes `v` with `decode` into `slot` as a `Stored`; the slot stays as it was on failure.
template <class Stored, class T>
bool decode_into(Result<T> (*decode)(const nlohmann::json&), const nlohmann::json& v, Call::Value& slot,
                 std::string& reason) {
  // Stored names the alternative of Value to keep and may differ from T: I32 and I64 both land in
  // the int64_t slot, U32 and U64 in the uint64_t one. The explicit conversion fixes that choice
  // instead of leaving it to the variant.
  auto x = decode(v);
  if (!x) {
    reason = x.error();
    return false;
  }
  slot = Stored(std::move(*x));
  return true;
}

// An optional parameter's value; none when the call left it out.
template <class T>
std::optional<T> present(const Call::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<T>(v);
}

}  // namespace

bool bind(std::string_view name, HandlerFn fn) {
  if (!find_command(name) || !fn) return false;
  Registry& r = registry();
  std::unique_lock l(r.mutex);
  // try_emplace leaves an existing entry alone and reports false, so a second handler for the same
  // name is dropped.
  return r.handlers.try_emplace(std::string(name), std::make_shared<const HandlerFn>(std::move(fn)))
      .second;
}

bool is_bound(std::string_view name) { return find_handler(name) != nullptr; }

void reset_bindings_for_test() {
  Registry& r = registry();
  // One exclusive lock spans the clearing and the refilling, so no call can find the registry
  // without its built-ins.
  std::unique_lock l(r.mutex);
  r.handlers.clear();
  r.states.clear();
  r.records.clear();
  add_builtins(r);
}

bool is_state_declared(std::string_view type_name) {
  Registry& r = registry();
  std::shared_lock l(r.mutex);
  return r.states.find(type_name) != r.states.end();
}

bool has_record_decoder(std::string_view type_name) {
  Registry& r = registry();
  std::shared_lock l(r.mutex);
  return r.records.find(type_name) != r.records.end();
}

void declare_state_lookup(std::string_view type_name, std::type_index type,
                          std::function<std::shared_ptr<void>()> lookup) {
  Registry& r = registry();
  std::unique_lock l(r.mutex);
  // Unlike bind(), the last declaration wins: a repeated type name replaces the earlier lookup.
  r.states.insert_or_assign(std::string(type_name), StateLookup{type, std::move(lookup)});
}

void register_record_decoder(std::string_view type_name, RecordDecoder decoder) {
  Registry& r = registry();
  std::unique_lock l(r.mutex);
  r.records.insert_or_assign(std::string(type_name),
                             std::make_shared<const RecordDecoder>(std::move(decoder)));
}

// ---- Call ----

Call::Call(const CommandSpec& spec, ipc::Request request)
    : spec_(spec), request_(std::move(request)) {}

// Stops at the first parameter that fails, and its callers then answer with that text and skip the
// handler. The three vectors run parallel to spec_.params, so one index from index_of() serves
// them all; a slot that stays monostate means an optional value was not given.
Status Call::decode() {
  values_.assign(spec_.params.size(), Value{});
  states_.assign(spec_.params.size(), nullptr);
  state_types_.assign(spec_.params.size(), std::type_index(typeid(void)));
  bool has_named = false;
  // Without a named parameter the payload stays an empty bytes payload that the checks below never
  // reach, because the other kinds continue or return before them.
  for (const auto& p : spec_.params) has_named |= p.kind == ParamKind::Named;
  // The body is scanned only when some parameter reads it.
  Payload payload = !has_named           ? Payload::from_bytes()
                    : request_.json_body ? Payload::from_json(request_.body)
                                         : Payload::from_bytes();
  const std::string& name = spec_.name;
  for (std::size_t i = 0; i < spec_.params.size(); ++i) {
    const ParamSpec& p = spec_.params[i];
    switch (p.kind) {
      case ParamKind::App:
      case ParamKind::Window:
      case ParamKind::Raw:
        // Every window of ours holds exactly one web view, so the caller is always a window.
        continue;
      case ParamKind::State: {
        std::shared_ptr<void> found;
        std::type_index type(typeid(void));
        {
          Registry& r = registry();
          std::shared_lock l(r.mutex);
          auto it = r.states.find(p.type_name);
          if (it != r.states.end()) {
            type = it->second.type;
            // Runs while the shared lock is held, so a lookup must not bind or declare anything:
            // those calls want the lock exclusively and would wait for this one.
            found = it->second.lookup();
          }
        }
        // An undeclared type name and a lookup that returned null both leave `found` empty and get
        // the same rejection.
        if (!found) {
          return err(state_missing_text(p.key, name));
        }
        // The Call shares ownership of the state until it is destroyed, which is why state<T>()
        // can hand out a plain reference.
        states_[i] = std::move(found);
        state_types_[i] = type;
        continue;
      }
      case ParamKind::Named: break;
    }
    const std::string prefix = arg_error_prefix(p.key, name);
    // Checked per parameter and not once before the loop, so that declared order decides the
    // error: a missing state declared first is reported ahead of a malformed body.
    if (payload.is_bytes()) {
      return err(prefix + "command " + name + " expected a value for key " + p.key +
                 " but the IPC call used a bytes payload");
    }
    if (payload.syntax_error()) {
      return err(prefix + *payload.syntax_error());
    }
    auto text = payload.member(p.key);
    if (!text) {
      if (p.optional) continue;
      return err(prefix + "command " + name + " missing required key " + p.key);
    }
    std::string reason;
    if (p.type == ArgType::Bytes) {
      // Bytes are decoded from the member's own text, without building a JSON tree for a large
      // array. No json value exists on this path, so null is recognised by its spelling.
      if (p.optional && *text == "null") continue;
      if (auto cached = payload.take_bytes(p.key)) {
        values_[i] = std::move(*cached);
        continue;
      }
      auto bytes = decode_byte_array(*text);
      if (!bytes) {
        return err(prefix + bytes.error());
      }
      values_[i] = std::move(*bytes);
      continue;
    }
    nlohmann::json v;
    try {
      v = parse_member(*text);
    } catch (const std::exception& e) {
      return err(prefix + e.what());
    }
    // For an optional parameter null equals leaving it out. For a required one the null goes on to
    // the decoder, which decides.
    if (v.is_null() && p.optional) continue;
    bool ok = false;
    switch (p.type) {
      case ArgType::Text: ok = decode_into<std::string>(decode_text, v, values_[i], reason); break;
      case ArgType::Bool: ok = decode_into<bool>(decode_bool, v, values_[i], reason); break;
      case ArgType::I32: ok = decode_into<std::int64_t>(decode_i32, v, values_[i], reason); break;
      case ArgType::U32: ok = decode_into<std::uint64_t>(decode_u32, v, values_[i], reason); break;
      case ArgType::I64: ok = decode_into<std::int64_t>(decode_i64, v, values_[i], reason); break;
      case ArgType::U64: ok = decode_into<std::uint64_t>(decode_u64, v, values_[i], reason); break;
      case ArgType::F64: ok = decode_into<double>(decode_f64, v, values_[i], reason); break;
      case ArgType::Record: {
        std::shared_ptr<const RecordDecoder> dec;
        {
          Registry& r = registry();
          std::shared_lock l(r.mutex);
          auto it = r.records.find(p.type_name);
          // Copied under the lock and called after it, so a slow decoder does not hold up a thread
          // that wants to bind or register.
          if (it != r.records.end()) dec = it->second;
        }
        if (!dec) {
          reason = "no decoder for " + p.type_name;
          break;
        }
        auto rec = (*dec)(v);
        ok = rec.ok();
        if (ok) values_[i] = std::move(*rec);
        else reason = rec.error();
        break;
      }
      // Bytes never gets here, since its branch above continues or returns. None leaves `ok` false
      // and so rejects the call.
      case ArgType::Bytes:
      case ArgType::None: break;
    }
    if (!ok) {
      return err(prefix + reason);
    }
  }
  return Status::success();
}

std::size_t Call::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < spec_.params.size(); ++i)
    if (spec_.params[i].key == key) return i;
  // Thrown inside a handler, this is caught by run_decoded() and becomes the call's error answer.
  throw std::logic_error("command " + spec_.name + " has no parameter `" + std::string(key) + "`");
}

const Call::Value& Call::named(std::string_view key, ArgType type, bool optional) const {
  std::size_t i = index_of(key);
  const ParamSpec& p = spec_.params[i];
  // Kind, type and optionality must all match the table: text() on an optional parameter throws
  // even when the page sent a value, and opt_text() is the accessor for it.
  if (p.kind != ParamKind::Named || p.type != type || p.optional != optional)
    throw std::logic_error("command " + spec_.name + " declares `" + std::string(key) +
                           "` with another type");
  return values_.at(i);
}

std::pair<std::shared_ptr<void>, std::type_index> Call::state_slot(std::string_view key) const {
  std::size_t i = index_of(key);
  if (spec_.params[i].kind != ParamKind::State || !states_.at(i))
    throw std::logic_error("command " + spec_.name + " has no state `" + std::string(key) + "`");
  return {states_[i], state_types_[i]};
}

void Call::wrong_state_type(std::string_view key) const {
  throw std::logic_error("command " + spec_.name + " state `" + std::string(key) +
                         "` is of another type");
}

const std::string& Call::text(std::string_view key) const {
  return std::get<std::string>(named(key, ArgType::Text, false));
}
std::optional<std::string> Call::opt_text(std::string_view key) const {
  return present<std::string>(named(key, ArgType::Text, true));
}
bool Call::flag(std::string_view key) const { return std::get<bool>(named(key, ArgType::Bool, false)); }
std::optional<bool> Call::opt_flag(std::string_view key) const {
  return present<bool>(named(key, ArgType::Bool, true));
}
std::int32_t Call::i32(std::string_view key) const {
  // I32 values are kept in the 64-bit slot and narrowed back to their declared width here.
  return static_cast<std::int32_t>(std::get<std::int64_t>(named(key, ArgType::I32, false)));
}
std::uint32_t Call::u32(std::string_view key) const {
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(named(key, ArgType::U32, false)));
}
std::int64_t Call::i64(std::string_view key) const {
  return std::get<std::int64_t>(named(key, ArgType::I64, false));
}
std::optional<std::int64_t> Call::opt_i64(std::string_view key) const {
  return present<std::int64_t>(named(key, ArgType::I64, true));
}
std::uint64_t Call::u64(std::string_view key) const {
  return std::get<std::uint64_t>(named(key, ArgType::U64, false));
}
std::optional<std::uint64_t> Call::opt_u64(std::string_view key) const {
  return present<std::uint64_t>(named(key, ArgType::U64, true));
}
double Call::f64(std::string_view key) const { return std::get<double>(named(key, ArgType::F64, false)); }
std::vector<std::uint8_t> Call::take_bytes(std::string_view key) {
  std::size_t i = index_of(key);
  const ParamSpec& p = spec_.params[i];
  if (p.kind != ParamKind::Named || p.type != ArgType::Bytes)
    throw std::logic_error("command " + spec_.name + " declares `" + std::string(key) +
                           "` with another type");
  // Leaves an emptied vector in the slot, so a handler should take each key once and keep the
  // result.
  return std::move(std::get<std::vector<std::uint8_t>>(values_.at(i)));
}

// ---- dispatch ----

namespace {

// Every response in this code goes out through here, so the responder runs under run_guarded() on
// whichever thread that happens.
void answer(const ipc::Responder& respond, ipc::Response r) {
  run_guarded("command answer", [&] { respond(std::move(r)); });
}

// Runs the handler of a decoded call and answers.
void run_decoded(const std::shared_ptr<Call>& call, const std::shared_ptr<const HandlerFn>& fn,
                 const ipc::Responder& respond) {
  // Answer has no default constructor, hence the optional. The try and each catch assign it, so it
  // is set when the switch reads it.
  std::optional<Answer> result;
  try {
    result = (*fn)(*call);
  } catch (const PanicUnwind& p) {
    // Already recorded; the page still gets an answer instead of a promise that never ends.
    result = Answer::error(p.message);
  } catch (const std::exception& e) {
    result = Answer::error(e.what());
  } catch (...) {
    result = Answer::error("command " + call->command() + " failed");
  }
  switch (result->kind()) {
    case Answer::Kind::Value: answer(respond, ipc::Response::json(result->body())); break;
    case Answer::Kind::Error: answer(respond, ipc::Response::error(result->body())); break;
    case Answer::Kind::Never: break;
  }
}

// Decodes, runs and answers one call on the current thread.
void run_call(const std::shared_ptr<Call>& call, const std::shared_ptr<const HandlerFn>& fn,
              const ipc::Responder& respond) {
  if (Status decoded = call->decode(); !decoded) {
    answer(respond, ipc::Response::error(decoded.error()));
    return;
  }
  run_decoded(call, fn, respond);
}

}  // namespace

void dispatch(ipc::Request request, ipc::Responder respond) {
  const CommandSpec* spec = find_command(request.command);
  std::shared_ptr<const HandlerFn> fn = spec ? find_handler(spec->name) : nullptr;
  // An unknown name and a known command without a handler both end here. Past this point `spec` is
  // not null, which the lines below rely on.
  if (!fn) {
    answer(respond, ipc::Response::error(not_found_text(request.command)));
    return;
  }
  // Before a byte of it is parsed: a body over its cap costs nothing more.
  if (spec->max_body && request.body.size() > spec->max_body) {
    // Zero means no cap, and a body of exactly the cap passes: with a cap of 100, 100 bytes go on
    // and 101 are refused.
    answer(respond, ipc::Response::error(body_too_large_text(spec->name, spec->max_body)));
    return;
  }
  // The Call keeps a reference to *spec, so the table entry must outlive posted and spawned work.
  // The request is moved from here on.
  auto call = std::make_shared<Call>(*spec, std::move(request));
  if (spec->runs == Runs::Main) {
    if (is_main_thread()) return run_call(call, fn, respond);
    // Called off the main thread (the transport does): the arguments are decoded here, so
    // the main thread runs only the handler, whatever the size of the call.
    if (Status decoded = call->decode(); !decoded)
      return answer(respond, ipc::Response::error(decoded.error()));
    // The lambda is mutable so that it can give away its own reference to the call after the
    // handler has run.
    if (!runtime::post([call, fn, respond]() mutable {
          run_decoded(call, fn, respond);
          // A call may hold a large body and its decoded copy: freed on the pool, so the
          // main thread never pays for returning that memory.
          tasks().blocking().post([done = std::move(call)] {});
        }))
      answer(respond, ipc::Response::error("failed to send message"));
    return;
  }
  // Decoding is part of the task, so a large argument does not occupy the thread that called
  // dispatch().
  auto task = [call, fn, respond] { run_call(call, fn, respond); };
  // From another thread with a running loop (the transport): the task starts from the main
  // thread, after the main-thread calls that came before it, as a call made on the main
  // thread would.
  if (!is_main_thread() && runtime::main_loop_attached()) {
    if (!runtime::post([task] { tasks().spawn(task); }))
      answer(respond, ipc::Response::error("failed to send message"));
    return;
  }
  // Reached on the main thread, or when no main loop is attached to carry the extra hop.
  tasks().spawn(std::move(task));
}

ipc::Handler handler() {
  return [](ipc::Request r, ipc::Responder respond) { dispatch(std::move(r), std::move(respond)); };
}

ipc::BodyCaps body_caps() {
  return [](std::string_view command) -> std::optional<ipc::BodyCap> {
    const CommandSpec* spec = find_command(command);
    // An unknown command has no cap here either; dispatch() refuses it by name.
    if (!spec || !spec->max_body) return std::nullopt;
    return ipc::BodyCap{spec->max_body, body_too_large_text(spec->name, spec->max_body)};
  };
}

}  // namespace lv::commands
