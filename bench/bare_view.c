/* The yardstick for the app's start-up: the least a WebKitGTK window can do, a plain
 * gradient page in a view with WebKit's own settings, in a window of the app's size.
 * Built only for the benchmarks.
 *
 *   vellumet-bare-view [--acceleration=default|never|always]
 *
 * --acceleration sets the view's hardware-acceleration policy, so the app can be compared
 * with a bare view that paints the same way it does. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Bare view</title><style>"
    "html,body{margin:0;height:100%}"
    "body{background:linear-gradient(135deg,#667eea 0%,#764ba2 100%)}"
    "</style></head><body></body></html>";

int main(int argc, char** argv) {
  const char* acceleration = "default";
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--acceleration=", 15) == 0) {
      acceleration = argv[i] + 15;
    } else {
      fprintf(stderr, "usage: %s [--acceleration=default|never|always]\n", argv[0]);
      return 2;
    }
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare view");
  gtk_window_set_default_size(GTK_WINDOW(window), 650, 500);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  if (strcmp(acceleration, "never") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (strcmp(acceleration, "always") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  } else if (strcmp(acceleration, "default") != 0) {
    fprintf(stderr, "%s: unknown acceleration \"%s\"\n", argv[0], acceleration);
    return 2;
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
