// Folder picker and PNG save dialog over GtkFileChooserNative (a portal dialog inside sandboxes),
// the pages' message boxes over GtkMessageDialog and their open and save dialogs. The dialog
// lives on the main thread; the asking thread waits on a promise.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib's macro (an int) would shadow lv::Status; nothing here uses Xlib's.
#ifdef Status
#undef Status
#endif

#include <functional>
#include <future>
#include <stdexcept>

#include "core/panic.h"
#include "core/ui_lang.h"
#include "platform/dialog.h"
#include "runtime/main_loop.h"

namespace lv::platform {

namespace {

// Allocated when the dialog is connected and passed as the signal's user data; its share of the
// promise outlives the closure that showed the dialog.
struct Pending {
  std::shared_ptr<std::promise<FolderChoice>> promise;
};

// Turns the native chooser's response into a FolderChoice and wakes the asker waiting in
// ask_on_main. Any response but accept sends the FolderChoice just as constructed.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  run_guarded("folder dialog response", [&] {
    FolderChoice c;
    if (response == GTK_RESPONSE_ACCEPT) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      // GTK returns null when the chosen location has no local path, so the URI is then reported
      // as NotLocal. Both strings belong to the caller, and g_free accepts a null URI.
      if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        c.outcome = FolderChoice::Outcome::Chosen;
        c.path = name;
        g_free(name);
      } else {
        c.outcome = FolderChoice::Outcome::NotLocal;
        gchar* uri = gtk_file_chooser_get_uri(chooser);
        c.error = std::string("not a local folder: ") + (uri ? uri : "(unknown)");
        g_free(uri);
      }
    }
    pending->promise->set_value(std::move(c));
  });
  delete pending;
  // A GtkFileChooserNative belongs to whoever created it, unlike a toplevel widget, so the
  // reference taken in run is dropped here.
  g_object_unref(dialog);
}

// Runs `show` on the main thread and waits for the answer it sets; an error when the dialog
// could not be shown (what `show` threw) or its answer was never given.
template <class T>
Result<T> ask_on_main(std::function<void(std::shared_ptr<std::promise<T>>)> show) {
  // The main loop has to run `show` and later deliver the response; blocking its own thread on the
  // future would leave both waiting forever.
  if (is_main_thread()) return err("a dialog cannot wait on the main thread");
  // Shared because std::function needs a copyable closure and a promise can only be moved; the
  // closure and the response handler each hold a share.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  auto failure = std::make_shared<std::string>();
  // `show` returns once the dialog is up, so this task ends long before the answer, which comes
  // from a response handler in a later turn of the loop.
  bool posted = runtime::post([promise, show, failure] {
    try {
      show(promise);
    } catch (const std::exception& e) {
      // set_exception itself throws future_error if the promise has already been answered; the
      // first answer then stands.
      try {
        promise->set_exception(std::make_exception_ptr(std::runtime_error(e.what())));
      } catch (const std::future_error&) {
      }
    }
  });
  if (!posted) return err("failed to send message");
  // The wait has no time limit, as the user may take any time. future_error comes first because it
  // also derives from std::exception; it arises when the last share of the promise goes away
  // unanswered.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return err("failed to receive message");
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Puts a dialog above one of our own windows (by its X11 id) once it is realized.
void set_parent(GtkWidget* dialog, unsigned long parent_xid) {
  if (!parent_xid) return;
  GdkDisplay* display = gdk_display_get_default();
  // An X11 id means nothing on another GDK backend such as Wayland; the dialog is then shown
  // without a parent.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* parent = gdk_x11_window_lookup_for_display(display, parent_xid);
  if (!parent) return;
  // The GdkWindow exists only after realizing, and the transient hint should be set before the
  // dialog is mapped, so callers do this before showing it.
  gtk_widget_realize(dialog);
  if (GdkWindow* own = gtk_widget_get_window(dialog)) gdk_window_set_transient_for(own, parent);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
}

// Any other kind, the empty string included, gives the information style.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct MessageAnswer {
  std::shared_ptr<std::promise<std::optional<std::size_t>>> promise;
};

// Button responses are the indexes given in show_message, while GTK's own are negative. With
// buttons Yes and No, pressing No answers 1; closing the window sends GTK_RESPONSE_DELETE_EVENT
// (-4) and answers nullopt.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* a = static_cast<MessageAnswer*>(data);
  run_guarded("message dialog response", [&] {
    std::optional<std::size_t> pressed;
    if (response >= 0) pressed = static_cast<std::size_t>(response);
    a->promise->set_value(pressed);
  });
  delete a;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(const Dialogs::Message& m,
                  std::shared_ptr<std::promise<std::optional<std::size_t>>> promise) {
  // The text goes through "%s" because the argument is a printf format; a message such as "100%
  // done" would otherwise be misread.
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(m.kind),
                                        GTK_BUTTONS_NONE, "%s", m.text.c_str());
  if (!d) throw std::runtime_error("gtk_message_dialog_new failed");
  gtk_window_set_title(GTK_WINDOW(d), m.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  for (std::size_t i = 0; i < m.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(d), m.buttons[i].c_str(), static_cast<gint>(i));
  if (!m.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(d), 0);
  set_parent(d, m.parent);
  // Ownership of the MessageAnswer passes to the handler, which deletes it and destroys the
  // dialog.
  g_signal_connect(d, "response", G_CALLBACK(on_message_response), new MessageAnswer{promise});
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
}

struct FilesAnswer {
  std::shared_ptr<std::promise<std::vector<std::string>>> promise;
};

// Sends the chosen local paths; cancelling or closing sends an empty list, not an error.
void on_files_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* a = static_cast<FilesAnswer*>(data);
  run_guarded("file dialog response", [&] {
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The caller owns both the list and its strings: each string is freed in the loop, and
      // g_slist_free then releases only the links.
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* n = names; n; n = n->next) {
        paths.emplace_back(static_cast<char*>(n->data));
        g_free(n->data);
      }
      g_slist_free(names);
    }
    a->promise->set_value(std::move(paths));
  });
  delete a;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_files(const Dialogs::Files& f,
                std::shared_ptr<std::promise<std::vector<std::string>>> promise) {
  // `save` wins when both it and `directory` are set.
  GtkFileChooserAction action = f.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : f.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* d = gtk_file_chooser_dialog_new(
      f.title.empty() ? nullptr : f.title.c_str(), nullptr, action, "_Cancel",
      GTK_RESPONSE_CANCEL, f.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (!d) throw std::runtime_error("gtk_file_chooser_dialog_new failed");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  // GTK does not allow multiple selection in save mode, so `multiple` is dropped there.
  gtk_file_chooser_set_select_multiple(chooser, f.multiple && !f.save);
  for (const auto& filter : f.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, filter.name.c_str());
    // Extensions are expected without a dot: "png" becomes "*.png".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(ff, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, ff);
  }
  if (!f.default_path.empty()) {
    GFile* g = g_file_new_for_path(f.default_path.c_str());
    // A path that does not exist is not a directory. Saving to a new "/home/u/a.txt" opens
    // "/home/u" with "a.txt" as the name; when opening, a path that is no directory is ignored.
    bool is_dir = g_file_query_file_type(g, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY;
    if (is_dir) {
      gtk_file_chooser_set_current_folder(chooser, f.default_path.c_str());
    } else if (f.save) {
      if (GFile* parent = g_file_get_parent(g)) {
        if (char* dir = g_file_get_path(parent)) {
          gtk_file_chooser_set_current_folder(chooser, dir);
          g_free(dir);
        }
        g_object_unref(parent);
      }
      if (char* base = g_file_get_basename(g)) {
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      }
    }
    g_object_unref(g);
  }
  if (f.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  set_parent(d, f.parent);
  g_signal_connect(d, "response", G_CALLBACK(on_files_response), new FilesAnswer{promise});
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
}

// Keeps no state: each request blocks its calling thread in ask_on_main, and the closures hold
// copies of their arguments.
class GtkDialogs : public Dialogs {
 public:
  Result<std::optional<std::size_t>> message(const Message& m) override {
    return ask_on_main<std::optional<std::size_t>>([m](auto p) { show_message(m, p); });
  }
  Result<std::vector<std::string>> choose_files(const Files& f) override {
    return ask_on_main<std::vector<std::string>>([f](auto p) { show_files(f, p); });
  }
  Result<FolderChoice> pick_folder(const std::string& start_folder) override {
    // The empty file name is never read, since run uses it only for the save action.
    return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, start_folder, {});
  }
  Result<FolderChoice> save_png(const std::string& start_folder, const std::string& file_name) override {
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, start_folder, file_name);
  }

 private:
  static Result<FolderChoice> run(GtkFileChooserAction action, const std::string& start_folder,
                                  const std::string& file_name) {
    // The words the system gives these dialogs, in the program's language: without a title
    // GTK would show the program's name.
    const std::string title = action == GTK_FILE_CHOOSER_ACTION_SAVE ? ui_text("Save As", "다른 이름으로 저장")
                                                                     : ui_text("Select Folder", "폴더 선택");
    const std::string png_name = ui_text("PNG Image", "PNG 이미지");
    return ask_on_main<FolderChoice>([action, start_folder, file_name, title, png_name](auto promise) {
      // The null labels leave the accept and cancel buttons with GTK's default wording.
      GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
      if (!start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        GtkFileFilter* png = gtk_file_filter_new();
        gtk_file_filter_set_name(png, png_name.c_str());
        gtk_file_filter_add_pattern(png, "*.png");
        gtk_file_chooser_add_filter(chooser, png);
        gtk_file_chooser_set_current_name(chooser, file_name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      }
      g_signal_connect(d, "response", G_CALLBACK(on_response), new Pending{promise});
      // Returns at once; the reference held in `d` is left for on_response to release.
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace lv::platform
