// The desktop program: the GTK shell with the embedded page, handed to start-up. Takes no arguments.
#include "platform/gtk/gtk_app.h"
#include "platform/page_routes.h"
#include "shell/startup.h"

int main() {
  auto app = lorvane::platform::gtk::make_desktop_app(lorvane::platform::embedded_page_source());
  lorvane::shell::run(*app);
}
