// Walking GTK menus as a user reads them: items in order, "—" for a separator.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tessaran::testing {

inline std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

inline std::string label_of(GtkWidget* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "—";
  const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return text ? text : "";
}

inline std::vector<std::string> labels_of(GtkWidget* menu) {
  std::vector<std::string> out;
  for (GtkWidget* item : children(menu)) out.push_back(label_of(item));
  return out;
}

}  // namespace tessaran::testing
