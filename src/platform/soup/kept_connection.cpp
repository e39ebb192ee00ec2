// A client's connection as the loopback server hands it to libsoup, request after request.
//
// libsoup wraps every stream it is handed in a buffer of its own, which reads ahead of a request when the
// next one came with it. Handing that wrapper back for the next request would leave the connection one
// wrapper deeper per request a client sends ahead, and each read a call deeper through them all, until a
// client that always sends ahead (wrk does, racing the answers) overflows the stack. So the server hands
// over the same stream each time, and takes back what the last wrapper read ahead into it first.
#include "platform/soup/kept_connection.h"

#include <cstring>

namespace lorvane::platform {
namespace {

// The socket's input, with the bytes taken back read before it.
struct ReadAheadInput {
  GInputStream parent;
  GInputStream* base;
  // The connection's, which holds it.
  GSocket* socket;
  // Bytes taken back, read from `offset` on; nullptr when none are left.
  GByteArray* ahead;
  guint offset;
  // While a wrapper's read-ahead is taken back, the wrapper is given nothing more to read.
  gboolean sealed;
};

struct ReadAheadInputClass {
  GInputStreamClass parent_class;
};

void read_ahead_input_pollable_init(GPollableInputStreamInterface* iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(ReadAheadInput, read_ahead_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, read_ahead_input_pollable_init))

ReadAheadInput* read_ahead_input(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, read_ahead_input_get_type(), ReadAheadInput);
}

gssize give_back(ReadAheadInput* input, void* buffer, gsize count) {
  const gsize left = input->ahead->len - input->offset;
  const gsize given = count < left ? count : left;
  std::memcpy(buffer, input->ahead->data + input->offset, given);
  input->offset += static_cast<guint>(given);
  if (input->offset == input->ahead->len) {
    g_clear_pointer(&input->ahead, g_byte_array_unref);
    input->offset = 0;
  }
  return static_cast<gssize>(given);
}

gssize would_block(GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "nothing more to read yet");
  return -1;
}

gssize read_ahead_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                             GError** error) {
  ReadAheadInput* input = read_ahead_input(stream);
  if (input->sealed) return would_block(error);
  if (input->ahead != nullptr) return give_back(input, buffer, count);
  return g_input_stream_read(input->base, buffer, count, cancellable, error);
}

// The socket is the connection's to close.
gboolean read_ahead_input_close(GInputStream*, GCancellable*, GError**) {
  return TRUE;
}

gboolean read_ahead_input_can_poll(GPollableInputStream*) {
  return TRUE;
}

gboolean read_ahead_input_is_readable(GPollableInputStream* stream) {
  ReadAheadInput* input = read_ahead_input(stream);
  if (input->sealed) return FALSE;
  return input->ahead != nullptr || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(input->base));
}

gssize read_ahead_input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                                         GError** error) {
  ReadAheadInput* input = read_ahead_input(stream);
  if (input->sealed) return would_block(error);
  if (input->ahead != nullptr) return give_back(input, buffer, count);
  return g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(input->base), buffer, count,
                                                  nullptr, error);
}

// Ready for `owner` at once with bytes taken back, else when the socket's input is.
GSource* ready_source(ReadAheadInput* input, GObject* owner, GCancellable* cancellable) {
  GSource* child = input->ahead != nullptr ? g_timeout_source_new(0)
                                           : g_pollable_input_stream_create_source(
                                                 G_POLLABLE_INPUT_STREAM(input->base), cancellable);
  g_source_set_dummy_callback(child);
  GSource* source = g_pollable_source_new(owner);
  g_source_add_child_source(source, child);
  g_source_unref(child);
  return source;
}

GSource* read_ahead_input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  return ready_source(read_ahead_input(stream), G_OBJECT(stream), cancellable);
}

void read_ahead_input_pollable_init(GPollableInputStreamInterface* iface, gpointer) {
  iface->can_poll = read_ahead_input_can_poll;
  iface->is_readable = read_ahead_input_is_readable;
  iface->read_nonblocking = read_ahead_input_read_nonblocking;
  iface->create_source = read_ahead_input_create_source;
}

void read_ahead_input_init(ReadAheadInput*) {}

void read_ahead_input_finalize(GObject* object) {
  ReadAheadInput* input = read_ahead_input(object);
  g_clear_pointer(&input->ahead, g_byte_array_unref);
  g_clear_object(&input->base);
  G_OBJECT_CLASS(read_ahead_input_parent_class)->finalize(object);
}

void read_ahead_input_class_init(ReadAheadInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = read_ahead_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_ahead_input_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = read_ahead_input_close;
}

struct KeptConnection {
  GIOStream parent;
  GIOStream* base;
  GInputStream* input;
};

struct KeptConnectionClass {
  GIOStreamClass parent_class;
};

G_DEFINE_TYPE(KeptConnection, kept_connection, G_TYPE_IO_STREAM)

KeptConnection* kept(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, kept_connection_get_type(), KeptConnection);
}

GInputStream* kept_connection_get_input(GIOStream* stream) {
  return kept(stream)->input;
}

GOutputStream* kept_connection_get_output(GIOStream* stream) {
  return g_io_stream_get_output_stream(kept(stream)->base);
}

gboolean kept_connection_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  KeptConnection* connection = kept(stream);
  g_input_stream_close(connection->input, cancellable, nullptr);
  return g_io_stream_close(connection->base, cancellable, error);
}

void kept_connection_init(KeptConnection*) {}

// Kept until finalized: the stream closes itself, through its base, as it is disposed.
void kept_connection_finalize(GObject* object) {
  KeptConnection* connection = kept(object);
  g_clear_object(&connection->input);
  g_clear_object(&connection->base);
  G_OBJECT_CLASS(kept_connection_parent_class)->finalize(object);
}

void kept_connection_class_init(KeptConnectionClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kept_connection_finalize;
  GIOStreamClass* stream_class = G_IO_STREAM_CLASS(klass);
  stream_class->get_input_stream = kept_connection_get_input;
  stream_class->get_output_stream = kept_connection_get_output;
  stream_class->close_fn = kept_connection_close;
}

}  // namespace

GIOStream* kept_connection_new(GSocketConnection* connection) {
  auto* input = read_ahead_input(g_object_new(read_ahead_input_get_type(), nullptr));
  input->base = G_INPUT_STREAM(g_object_ref(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
  input->socket = g_socket_connection_get_socket(connection);
  KeptConnection* stream = kept(g_object_new(kept_connection_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(connection));
  stream->input = G_INPUT_STREAM(input);
  return G_IO_STREAM(stream);
}

GIOStream* as_kept_connection(GIOStream* stream) {
  return G_TYPE_CHECK_INSTANCE_TYPE(stream, kept_connection_get_type()) ? stream : nullptr;
}

void take_back_read_ahead(GIOStream* kept_stream, GIOStream* wrapper) {
  GInputStream* wrapped = g_io_stream_get_input_stream(wrapper);
  if (!G_IS_POLLABLE_INPUT_STREAM(wrapped)) return;
  ReadAheadInput* input = read_ahead_input(kept(kept_stream)->input);
  // Sealed, the wrapper gives what it holds and then finds nothing more, so the socket's bytes stay put.
  input->sealed = TRUE;
  GByteArray* taken = nullptr;
  guint8 chunk[4096];
  gssize got;
  while ((got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(wrapped), chunk,
                                                         sizeof chunk, nullptr, nullptr)) > 0) {
    if (taken == nullptr) taken = g_byte_array_new();
    g_byte_array_append(taken, chunk, static_cast<guint>(got));
  }
  input->sealed = FALSE;
  if (taken == nullptr) return;
  // Read ahead of bytes taken back before, they are the ones last given out of them: stepping back
  // over them costs nothing, where joining them to the rest would copy that rest for every request of
  // a long run sent ahead.
  if (input->ahead != nullptr && taken->len <= input->offset &&
      std::memcmp(input->ahead->data + input->offset - taken->len, taken->data, taken->len) == 0) {
    input->offset -= taken->len;
    g_byte_array_unref(taken);
    return;
  }
  // What the wrapper holds came before what it had not read yet of the bytes taken back earlier.
  if (input->ahead != nullptr) {
    g_byte_array_append(taken, input->ahead->data + input->offset, input->ahead->len - input->offset);
    g_byte_array_unref(input->ahead);
  }
  input->ahead = taken;
  input->offset = 0;
}

bool has_read_ahead(GIOStream* kept_stream) {
  return read_ahead_input(kept(kept_stream)->input)->ahead != nullptr;
}

GSocket* socket_of_kept_input(GObject* input) {
  return read_ahead_input(input)->socket;
}

GSource* kept_connection_readable_source(GIOStream* kept_stream) {
  GInputStream* input = kept(kept_stream)->input;
  return ready_source(read_ahead_input(input), G_OBJECT(input), nullptr);
}

}  // namespace lorvane::platform
