// Folder picker and PNG save dialog over GtkFileChooserNative (a portal dialog inside sandboxes). The dialog
// lives on the main thread; the asking thread waits on a promise.
#include <gtk/gtk.h>

#include <future>
#include <stdexcept>

#include "core/panic.h"
#include "platform/dialog.h"
#include "runtime/main_loop.h"

namespace lv::platform {

namespace {

struct Pending {
  std::promise<FolderChoice> promise;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  run_guarded("folder dialog response", [&] {
    FolderChoice c;
    if (response == GTK_RESPONSE_ACCEPT) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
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
    pending->promise.set_value(std::move(c));
  });
  delete pending;
  g_object_unref(dialog);
}

class GtkDialogs : public Dialogs {
 public:
  FolderChoice pick_folder(const std::string& start_folder) override {
    return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, start_folder, {});
  }
  FolderChoice save_png(const std::string& start_folder, const std::string& file_name) override {
    return run(GTK_FILE_CHOOSER_ACTION_SAVE, start_folder, file_name);
  }

 private:
  static FolderChoice run(GtkFileChooserAction action, const std::string& start_folder,
                          const std::string& file_name) {
    if (is_main_thread()) throw std::runtime_error("a dialog cannot wait on the main thread");
    auto* pending = new Pending;
    auto answer = pending->promise.get_future();
    bool posted = runtime::post([pending, action, start_folder, file_name] {
      bool shown = run_guarded("file dialog", [&] {
        GtkFileChooserNative* d = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
        if (!start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
          GtkFileFilter* png = gtk_file_filter_new();
          gtk_file_filter_set_name(png, "PNG Image");
          gtk_file_filter_add_pattern(png, "*.png");
          gtk_file_chooser_add_filter(chooser, png);
          gtk_file_chooser_set_current_name(chooser, file_name.c_str());
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        }
        g_signal_connect(d, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
      });
      if (!shown) delete pending;  // the waiter sees a broken promise
    });
    if (!posted) {
      delete pending;
      throw std::runtime_error("failed to send message");
    }
    try {
      return answer.get();
    } catch (const std::future_error&) {
      throw std::runtime_error("failed to receive message");
    }
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace lv::platform
