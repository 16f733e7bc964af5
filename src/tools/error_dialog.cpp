// tessaran-error-dialog CAPTION TEXT: one modal error box, then exit.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", argv[2]);
  gtk_window_set_title(GTK_WINDOW(box), argv[1]);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return 0;
}
