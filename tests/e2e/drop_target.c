/* A window that takes dropped files, as a file manager or a chat window does, for the real-window test:
   it prints each URI of a drop on a line of its own, and "motion" on its standard error when a drag first
   moves over it (so the test knows the drag is under way). Usage: drop_target X Y */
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
}

static gboolean g_felt = FALSE;

static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer unused) {
  (void)widget;
  (void)context;
  (void)x;
  (void)y;
  (void)time;
  (void)unused;
  if (!g_felt) {
    fprintf(stderr, "motion\n");
    fflush(stderr);
    g_felt = TRUE;
  }
  return FALSE;
}

static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer unused) {
  (void)widget;
  (void)context;
  (void)time;
  (void)unused;
  g_felt = FALSE;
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
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), NULL);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
