// tessaran-icons FOLDER NAME: the default window icon as NAME.png in the hicolor
// theme's usual sizes below FOLDER (FOLDER/hicolor/48x48/apps/NAME.png, ...).
#include "shell/tray_gtk.h"

#include <filesystem>
#include <iostream>
#include <string>

// Exits with 2 for wrong arguments and 1 for a file that could not be written; sizes written
// before the failure stay in place.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tessaran-icons FOLDER NAME\n";
    return 2;
  }
  GdkPixbuf* icon = tessaran::shell::default_window_icon();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    std::string edge = std::to_string(size) + "x" + std::to_string(size);
    std::filesystem::path dir = std::filesystem::path(argv[1]) / "hicolor" / edge / "apps";
    // Folders that exist already are no error, so the tool can run again over its own output.
    std::filesystem::create_directories(dir);
    // At 256 the icon is saved as it is, unscaled. The extra reference lets the unref at the end
    // of the loop serve both cases.
    GdkPixbuf* scaled = size == 256 ? GDK_PIXBUF(g_object_ref(icon)) : gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER);
    GError* error = nullptr;
    std::string file = (dir / (std::string(argv[2]) + ".png")).string();
    if (!gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr)) {
      std::cerr << "tessaran-icons: " << file << ": " << (error ? error->message : "not written") << "\n";
      return 1;
    }
    g_object_unref(scaled);
  }
  g_object_unref(icon);
  return 0;
}
