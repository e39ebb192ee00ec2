// A client's connection as the loopback server hands it to libsoup, request after request: the socket's
// own stream, which gives back first what libsoup's wrapper of the last request read ahead of it.
#pragma once

#include <gio/gio.h>

namespace lorvane::platform {

// A new stream over `connection`, which it closes when it is closed.
GIOStream* kept_connection_new(GSocketConnection* connection);

// `stream` when it is a kept connection, else nullptr.
GIOStream* as_kept_connection(GIOStream* stream);

// Takes back from `wrapper`, a stream over `kept` that libsoup is done with, the bytes it read ahead of
// its last request (the next request's, sent with the last), to be read again before the socket's.
void take_back_read_ahead(GIOStream* kept, GIOStream* wrapper);

// Whether bytes taken back are still to be read.
bool has_read_ahead(GIOStream* kept);

// Dispatches once `kept` has something to read: bytes taken back (at once), bytes or the client's end on
// the socket, or the socket's timeout. Its callback is a GPollableSourceFunc given `kept`'s input.
GSource* kept_connection_readable_source(GIOStream* kept);

// The socket under the input a readable source's callback is given.
GSocket* socket_of_kept_input(GObject* input);

}  // namespace lorvane::platform
