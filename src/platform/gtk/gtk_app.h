// The desktop shell on GTK 3 and WebKitGTK: the factory the desktop program starts from.
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace lorvane::platform::gtk {

// The page's files are served from `lorvane://app/` out of `pages`.
std::unique_ptr<DesktopApp> make_desktop_app(PageSource pages);

}  // namespace lorvane::platform::gtk
