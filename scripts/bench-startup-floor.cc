// The benchmark's floor: a bare WebKitGTK window that shows the same three
// interface files with WebKit's defaults (default context, settings, cache
// model and profile), served from memory on the same vetrio://localhost origin.
// Nothing else: no policy header, no bridge, no guard, no icon.
//
// Usage: bench-startup-floor UI_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

namespace {

struct File {
  std::string bytes;
  const char* mime;
};
std::map<std::string, File> files;

void Serve(WebKitURISchemeRequest* request, gpointer) {
  const auto found = files.find(webkit_uri_scheme_request_get_path(request));
  if (found == files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(found->second.bytes.data(),
                                                             static_cast<gssize>(found->second.bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(found->second.bytes.size()),
                                   found->second.mime);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  const struct {
    const char* key;
    const char* name;
    const char* mime;
  } kFiles[] = {{"/index.html", "index.html", "text/html"},
                {"/app.js", "app.js", "text/javascript"},
                {"/styles.css", "styles.css", "text/css"}};
  for (const auto& f : kFiles) {
    gchar* path = g_build_filename(argv[1], f.name, nullptr);
    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path, &contents, &size, nullptr)) return 1;
    files[f.key] = File{std::string(contents, size), f.mime};
    g_free(contents);
    g_free(path);
  }
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "vetrio", Serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vetrio://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
