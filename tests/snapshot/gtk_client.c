// A GTK client for the desktop tests: a window "Probe App" at (100, 100) with one large
// button, whose accessible elements the snapping tests look up.
#include <gtk/gtk.h>
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Probe App");
  gtk_window_set_default_size(GTK_WINDOW(w), 400, 300);
  gtk_window_move(GTK_WINDOW(w), 100, 100);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 40);
  gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Press me"), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w), box);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
