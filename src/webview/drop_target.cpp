/*
 * Follows a drag over one widget and reports it to a sink as Enter, Over, Leave and Drop. The
 * first motion asks GTK for the URI list, the answer decides whether the drag is entered or
 * ignored, and a drop asks a second time, with that answer ending the drag. The handlers share one
 * record hung on the widget: the phase, a drag number and a queue that matches each answer to its
 * question. A leave waits in an idle callback, because a drop right behind it must be able to
 * cancel it.
 */
#include "webview/drop_target.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <utility>

#include "core/panic.h"

namespace lv::webview {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < uri_list.size()) {
    auto end = uri_list.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = uri_list.size();
    auto line = uri_list.substr(at, end - at);
    // Advanced before the tests that skip a line, or a skipped line would be read again for ever.
    at = end + 1;
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    // The explicit length 3 keeps the NUL in the set, so a list that ends in a NUL byte loses it
    // here. For a line that is one NUL, `last` is npos and the length wraps round to 0, which the
    // empty test below catches.
    auto last = line.find_last_not_of(" \t\0", std::string_view::npos, 3);
    line = line.substr(first, last - first + 1);
    if (line.empty() || line.front() == '#') continue;
    std::string uri(line);
    // c_str() would end at an inner NUL and name a different file from the one in the list.
    if (uri.find('\0') != std::string::npos) continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A path on another host names nothing on this machine.
    bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path && local) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

namespace {

using runtime::FileDropEvent;
using Sink = std::function<void(const FileDropEvent&)>;

constexpr const char* kDataKey = "lv-drop-target";

// Where the current drag stands. Paths come asynchronously (gtk_drag_get_data), so the first
// motion only asks for them and Enter goes out when they arrive.
enum class Phase {
  // No motion has been seen since the last reset.
  Idle,
  // A request is out; further motions only update `enter_at`.
  Asking,
  // Enter has been sent, so a Leave or a Drop is still owed to the sink.
  Entered,
  // No URI target or no local path; lasts until the next reset.
  Ignored
};

// Pushed once for each gtk_drag_get_data call; on_data takes them from the front, so order alone
// pairs answers with questions.
struct DataRequest {
  bool for_drop = false;
  std::uint64_t drag = 0;  // which drag asked; answers for an earlier drag are stale
};

struct DropTarget {
  Sink sink;
  Phase phase = Phase::Idle;
  std::uint64_t drag = 1;
  // Not cleared by reset(): an answer to a finished drag still arrives and must take its own
  // entry, or the later ones would be paired wrongly.
  std::deque<DataRequest> requests;
  std::pair<double, double> enter_at{0, 0};
  std::pair<double, double> drop_at{0, 0};
  guint leave_source = 0;

  // The idle callback holds a bare pointer to this record, so a pending one must go with it.
  ~DropTarget() {
    if (leave_source) g_source_remove(leave_source);
  }

  void emit(FileDropEvent::Kind kind, std::vector<std::string> paths,
            std::optional<std::pair<double, double>> at) {
    FileDropEvent e;
    e.kind = kind;
    e.paths = std::move(paths);
    e.position = at;
    if (sink) sink(e);
  }

  // The new number makes outstanding answers stale: a request made in drag 1 finds drag 2 and is
  // dropped.
  void reset() {
    phase = Phase::Idle;
    ++drag;
  }
};

// GTK gives logical widget coordinates; at scale 2, (10, 20) becomes (20, 40).
std::pair<double, double> physical(GtkWidget* w, gint x, gint y) {
  double scale = gtk_widget_get_scale_factor(w);
  return {x * scale, y * scale};
}

GdkAtom uri_target(GtkWidget* w, GdkDragContext* ctx) {
  return gtk_drag_dest_find_target(w, ctx, nullptr);
}

void cancel_leave(DropTarget* t) {
  if (t->leave_source) {
    g_source_remove(t->leave_source);
    t->leave_source = 0;
  }
}

gboolean on_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                   gpointer data) {
  run_guarded("drop target motion", [&] {
    auto* t = static_cast<DropTarget*>(data);
    // A leave followed by a motion on the same view is the same drag still going on.
    cancel_leave(t);
    auto at = physical(w, x, y);
    switch (t->phase) {
      case Phase::Idle: {
        GdkAtom target = uri_target(w, ctx);
        if (target == GDK_NONE) {
          t->phase = Phase::Ignored;
          break;
        }
        t->phase = Phase::Asking;
        t->enter_at = at;
        // Queued before the call, so that the entry is there whenever the answer comes.
        t->requests.push_back({false, t->drag});
        gtk_drag_get_data(w, ctx, target, time);
        break;
      }
      case Phase::Asking:
        t->enter_at = at;
        break;
      case Phase::Entered:
        t->emit(FileDropEvent::Kind::Over, {}, at);
        break;
      case Phase::Ignored:
        break;
    }
    // While the paths are still unknown the drag is accepted; if none proves local, the next
    // motion answers with no action.
    gdk_drag_status(ctx, t->phase == Phase::Ignored ? GdkDragAction(0) : GDK_ACTION_COPY, time);
  });
  return TRUE;
}

gboolean leave_now(gpointer data) {
  run_guarded("drop target leave", [&] {
    auto* t = static_cast<DropTarget*>(data);
    // The source ends with this call, so its id must not be left for cancel_leave to remove.
    t->leave_source = 0;
    bool entered = t->phase == Phase::Entered;
    t->reset();
    if (entered) t->emit(FileDropEvent::Kind::Leave, {}, std::nullopt);
  });
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* w, GdkDragContext*, guint, gpointer data) {
  run_guarded("drop target leave", [&] {
    // This signal has no return value to stop it with, unlike motion and drop.
    g_signal_stop_emission_by_name(w, "drag-leave");
    auto* t = static_cast<DropTarget*>(data);
    // GTK also sends a leave just before a drop; only a leave that no drop follows counts.
    if (!t->leave_source) t->leave_source = g_idle_add(leave_now, t);
  });
}

gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                 gpointer data) {
  run_guarded("drop target drop", [&] {
    auto* t = static_cast<DropTarget*>(data);
    cancel_leave(t);
    GdkAtom target = uri_target(w, ctx);
    if (t->phase == Phase::Ignored || target == GDK_NONE) {
      t->reset();
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      return;
    }
    t->drop_at = physical(w, x, y);
    // After a quick drop two requests may be queued: the first answer moves Asking to Entered and
    // sends Enter, the second then sends only Drop.
    t->requests.push_back({true, t->drag});
    gtk_drag_get_data(w, ctx, target, time);
  });
  return TRUE;
}

void on_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
             guint time, gpointer data) {
  run_guarded("drop target data", [&] {
    g_signal_stop_emission_by_name(w, "drag-data-received");
    auto* t = static_cast<DropTarget*>(data);
    if (t->requests.empty()) return;
    DataRequest req = t->requests.front();
    t->requests.pop_front();

    std::vector<std::string> paths;
    gint length = 0;
    const guchar* raw = sel ? gtk_selection_data_get_data_with_length(sel, &length) : nullptr;
    if (raw && length > 0)
      paths = paths_from_uri_list(
          std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));

    if (!req.for_drop) {
      if (req.drag != t->drag || t->phase != Phase::Asking) return;
      if (paths.empty()) {
        t->phase = Phase::Ignored;
        return;
      }
      t->phase = Phase::Entered;
      t->emit(FileDropEvent::Kind::Enter, paths, t->enter_at);
      return;
    }

    // The drop ends the drag whatever came of it.
    bool fresh = req.drag == t->drag;
    bool entered = fresh && t->phase == Phase::Entered;
    t->reset();
    // Success needs a fresh drag with local paths. The third argument stays FALSE because this is
    // a copy: the source must not delete its data.
    gtk_drag_finish(ctx, fresh && !paths.empty(), FALSE, time);
    if (!fresh || paths.empty()) {
      // Closes the Enter that the sink has already seen.
      if (entered) t->emit(FileDropEvent::Kind::Leave, {}, std::nullopt);
      return;
    }
    // A drop that came before any motion still opens with an Enter.
    if (!entered) t->emit(FileDropEvent::Kind::Enter, paths, t->drop_at);
    t->emit(FileDropEvent::Kind::Drop, std::move(paths), t->drop_at);
  });
}

void free_target(gpointer data) { delete static_cast<DropTarget*>(data); }

}  // namespace

void install_drop_target(void* webkit_web_view, Sink sink) {
  auto* w = GTK_WIDGET(webkit_web_view);
  // The handlers are already connected to this record; connecting them again would report each
  // event twice.
  if (auto* t = static_cast<DropTarget*>(g_object_get_data(G_OBJECT(w), kDataKey))) {
    t->sink = std::move(sink);
    return;
  }
  auto* t = new DropTarget;
  t->sink = std::move(sink);
  g_object_set_data_full(G_OBJECT(w), kDataKey, t, free_target);

  // No default behaviour: every answer comes from the handlers below, and only file lists
  // are offered as targets.
  gtk_drag_dest_set(w, GtkDestDefaults(0), nullptr, 0, GDK_ACTION_COPY);
  // Fills the target list that uri_target searches.
  gtk_drag_dest_add_uri_targets(w);

  // Plain handlers run before the view's class handlers; they stop the emission there.
  g_signal_connect(w, "drag-motion", G_CALLBACK(on_motion), t);
  g_signal_connect(w, "drag-leave", G_CALLBACK(on_leave), t);
  g_signal_connect(w, "drag-drop", G_CALLBACK(on_drop), t);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(on_data), t);
}

}  // namespace lv::webview
