// A paused libsoup server message that is answered later, and never touched once its client is gone.
#pragma once

#include <libsoup/soup.h>

namespace lorvane::platform {

// Main loop only: holds a reference and pauses the message until the owner unpauses it.
class HeldMessage {
 public:
  explicit HeldMessage(SoupServerMessage* message) : message_(SOUP_SERVER_MESSAGE(g_object_ref(message))) {
    handler_ = g_signal_connect(message_, "finished", G_CALLBACK(on_finished), this);
    soup_server_message_pause(message_);
  }
  ~HeldMessage() {
    if (handler_ != 0) g_signal_handler_disconnect(message_, handler_);
    g_object_unref(message_);
  }
  HeldMessage(const HeldMessage&) = delete;
  HeldMessage& operator=(const HeldMessage&) = delete;

  bool finished() const { return finished_; }
  SoupServerMessage* get() const { return message_; }

 private:
  static void on_finished(SoupServerMessage*, gpointer self) {
    static_cast<HeldMessage*>(self)->finished_ = true;
  }

  SoupServerMessage* message_;
  gulong handler_ = 0;
  bool finished_ = false;
};

}  // namespace lorvane::platform
