// The desktop program: the GTK shell with the embedded page, handed to start-up. Takes no arguments.
#include "platform/gtk/gtk_app.h"
#include "platform/page_routes.h"
#include "shell/startup.h"

#ifdef LORVANE_HAS_PAGE
#include "platform/embedded_page.h"
#endif

int main() {
  lorvane::platform::PageSource pages;
#ifdef LORVANE_HAS_PAGE
  pages = [](std::string_view path) { return lorvane::platform::find_page_file(path); };
#endif
  auto app = lorvane::platform::gtk::make_desktop_app(std::move(pages));
  lorvane::shell::run(*app);
}
