// The bounds of the loopback servers against clients that send too much, read too little or never leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace lorvane::platform {

// Above any real command, a catalog window's extra items included.
inline constexpr std::uint64_t kMaxCommandBody = 64ull << 20;
// Unwritten event bytes one event stream may hold before its client counts as gone: far above a burst
// of real events, far below what a handful of stalled readers could otherwise pile up.
inline constexpr std::size_t kMaxEventBacklog = 8u << 20;
// A connection on which nothing moves while the server waits for it is closed after this long.
inline constexpr unsigned kIdleTimeoutSeconds = 60;
// From its first byte, a request's line and headers must be in within this long, however they trickle:
// a loopback client sends them in one go.
inline constexpr unsigned kHeadDeadlineSeconds = 5;
// Well above what a browser opens to one host, well below the usual 1,024 descriptors of a process.
inline constexpr std::size_t kMaxConnections = 64;
// A page holds one event stream, open for as long as it is shown: a few tabs' worth, well below
// kMaxConnections, so that streams left open never take the places its commands need.
inline constexpr std::size_t kMaxEventStreams = 16;

struct ServerOptions {
  // Request bodies of command calls; a longer one is answered 413.
  std::uint64_t max_command_body = kMaxCommandBody;
  // Per event stream; past it the client is dropped (EventSource connects again by itself).
  std::size_t max_event_backlog = kMaxEventBacklog;
  // Event streams open at once; a stream asked for beyond them is refused with 503, and the streams
  // already open (the first of them normally the page's own) are kept.
  std::size_t max_event_streams = kMaxEventStreams;
  unsigned idle_timeout_seconds = kIdleTimeoutSeconds;
  unsigned head_deadline_seconds = kHeadDeadlineSeconds;
  // Further clients wait in the listening queue until a connection closes; while they wait, connections
  // kept open for a next request that has not begun are closed for them, the longest idle first.
  std::size_t max_connections = kMaxConnections;
  // Where the server reports trouble with its listening socket; standard error when empty.
  std::function<void(std::string_view line)> log;
};

}  // namespace lorvane::platform
