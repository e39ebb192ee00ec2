// The desktop program: the GTK shell with the embedded page, handed to start-up. Takes no arguments.
#include "app/desktop.h"
#include "platform/gtk/gtk_app.h"
#include "platform/page_routes.h"
#include "platform/soup/asset_server.h"

int main() {
  auto app = lorvane::platform::gtk::make_desktop_app(lorvane::platform::embedded_page_source());
  lorvane::app::run(*app, lorvane::platform::start_asset_service);
}
