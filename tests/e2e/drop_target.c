/* A window that takes dropped files, as a file manager or a chat window does, for the real-window test:
   it prints each URI of the first drop on a line of its own and exits. Usage: drop_target X Y */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void on_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                        guint info, guint time, gpointer unused) {
  (void)widget;
  (void)x;
  (void)y;
  (void)info;
  (void)unused;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != NULL && *uri != NULL; ++uri) printf("%s\n", *uri);
  fflush(stdout);
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop-target");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  if (argc > 2) gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  static const GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
