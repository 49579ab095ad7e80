// A GTK client for the desktop tests: a window "Scroll List" at (100, 100), 400 x 300, with a
// 60-pixel header and below it a scrolled list of 200 rows, whose scroll area the
// accessibility lookup of the scroll picker finds.
#include <gtk/gtk.h>
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Scroll List");
  gtk_window_set_default_size(GTK_WINDOW(w), 400, 300);
  gtk_window_move(GTK_WINDOW(w), 100, 100);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* head = gtk_label_new("Header");
  gtk_widget_set_size_request(head, -1, 60);
  gtk_box_pack_start(GTK_BOX(box), head, FALSE, FALSE, 0);
  GtkWidget* sw = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  GtkWidget* list = gtk_list_box_new();
  for (int i = 1; i <= 200; ++i) {
    char text[32];
    g_snprintf(text, sizeof text, "Row %d", i);
    gtk_container_add(GTK_CONTAINER(list), gtk_label_new(text));
  }
  gtk_container_add(GTK_CONTAINER(sw), list);
  gtk_box_pack_start(GTK_BOX(box), sw, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w), box);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
