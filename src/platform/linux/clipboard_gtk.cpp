// The CLIPBOARD selection through GtkClipboard, always on the main thread. Our process stays
// the owner and serves each paste from the data kept in the Offer until another client
// takes the selection (GTK then calls clear, which frees it).
#include <gtk/gtk.h>

#include <cstring>

#include "platform/clipboard.h"
#include "platform/linux/bounded_call.h"

namespace lv::platform {
namespace {

constexpr auto kAnswerWait = std::chrono::seconds(2);

struct Offer {
  std::vector<ClipboardTarget> targets;  // indexed by the GTK target info
  std::string text;
  bool is_text = false;
};

void get_cb(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer user) {
  run_guarded("clipboard get", [&] {
    auto* o = static_cast<Offer*>(user);
    if (o->is_text) {
      gtk_selection_data_set_text(sd, o->text.c_str(), static_cast<gint>(o->text.size()));
      return;
    }
    if (info >= o->targets.size()) return;
    const ClipboardTarget& t = o->targets[info];
    GdkAtom type = gdk_atom_intern(t.name.c_str(), FALSE);
    if (t.data) {
      gtk_selection_data_set(sd, type, 8, t.data->data(), static_cast<gint>(t.data->size()));
    } else if (t.produce) {
      // Built per request and freed right after: large images are not kept twice.
      if (auto bytes = t.produce())
        gtk_selection_data_set(sd, type, 8, bytes->data(), static_cast<gint>(bytes->size()));
    }
  });
}

void clear_cb(GtkClipboard*, gpointer user) {
  run_guarded("clipboard clear", [&] { delete static_cast<Offer*>(user); });
}

// On the main thread: takes the selection with the offer's targets.
StatusOf<ClipboardError> set_on_main(std::unique_ptr<Offer> offer) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return ClipboardError{ClipboardError::Step::Open, "no X display"};
  GtkClipboard* clip = gtk_clipboard_get_for_display(d, GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (offer->is_text) {
    gtk_target_list_add_text_targets(list, 0);
  } else {
    for (guint i = 0; i < offer->targets.size(); ++i)
      gtk_target_list_add(list, gdk_atom_intern(offer->targets[i].name.c_str(), FALSE), 0, i);
  }
  gint n = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  Offer* raw = offer.release();
  gboolean ok = gtk_clipboard_set_with_data(clip, entries, static_cast<guint>(n), get_cb,
                                            clear_cb, raw);
  if (!ok) {
    // GTK keeps nothing of a refused offer.
    delete raw;
    gtk_target_table_free(entries, n);
    return ClipboardError{ClipboardError::Step::Empty, "selection owner not taken"};
  }
  // A clipboard manager may keep everything except the image/bmp form, which is built
  // on request and would double a large image in the manager.
  std::vector<GtkTargetEntry> store;
  for (gint i = 0; i < n; ++i)
    if (std::strcmp(entries[i].target, "image/bmp") != 0) store.push_back(entries[i]);
  gtk_clipboard_set_can_store(clip, store.data(), static_cast<gint>(store.size()));
  gtk_target_table_free(entries, n);
  return {};
}

class GtkClipboardService : public Clipboard {
 public:
  StatusOf<ClipboardError> offer(std::vector<ClipboardTarget> targets) override {
    auto o = std::make_shared<std::unique_ptr<Offer>>(std::make_unique<Offer>());
    (*o)->targets = std::move(targets);
    return run(o);
  }
  StatusOf<ClipboardError> offer_text(const std::string& utf8) override {
    auto o = std::make_shared<std::unique_ptr<Offer>>(std::make_unique<Offer>());
    (*o)->is_text = true;
    (*o)->text = utf8;
    return run(o);
  }
  bool store_for_exit(std::chrono::milliseconds timeout) override {
    // GTK bounds its own wait for the manager (10 s); we bound ours on top.
    auto r = detail::call_bounded<bool>(
        [] {
          GdkDisplay* d = gdk_display_get_default();
          if (!d || !gdk_display_supports_clipboard_persistence(d)) return false;
          gtk_clipboard_store(gtk_clipboard_get_for_display(d, GDK_SELECTION_CLIPBOARD));
          return true;
        },
        timeout);
    return r.value_or(false);
  }

 private:
  using Answer = StatusOf<ClipboardError>;
  static Answer run(std::shared_ptr<std::unique_ptr<Offer>> o) {
    auto r = detail::call_bounded<Answer>([o] { return set_on_main(std::move(*o)); },
                                          kAnswerWait);
    if (!r) return ClipboardError{ClipboardError::Step::Open, "main loop not answering"};
    return *r;
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_system_clipboard() {
  return std::make_shared<GtkClipboardService>();
}

}  // namespace lv::platform
