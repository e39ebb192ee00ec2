// The segments and scans of a JPEG walked as a decoder meets them, from bytes held in memory or fed piece
// by piece as a file or an archive entry is read, and what decoding its scans would cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::images {

// libjpeg-turbo's limit for untrusted input (TJFLAG_LIMITSCANS).
inline constexpr std::size_t kMaxJpegScans = 500;
inline constexpr std::string_view kTooManyScansMessage = "Progressive JPEG image has more than 500 scans";

// Each scan of a progressive JPEG passes over every block of the components it carries, however few bits
// it adds, so what decoding costs is the sum over its scans of their blocks, not the count of scans: 499
// scans over an 8000 x 8000 picture take a core for many seconds. An AC scan carries one component, and
// the most thorough encoders' scripts (libjpeg's, mozjpeg's, cameras', editors') use 10 to 20 scans, so
// even the largest picture decoded (64 Mpixel, 2^20 blocks a component, 3 components) costs them under 24
// passes over 2^20 blocks; 64 such passes leave that room twice over and stay within a second or two of
// decoding.
inline constexpr std::uint64_t kMaxJpegScanBlocks = 64ull << 20;
inline constexpr std::string_view kScansTooCostlyMessage = "Progressive JPEG image is too costly to decode";

struct JpegComponent {
  std::uint8_t id = 0;
  std::uint8_t horizontal = 1;  // sampling factors, 1 to 4
  std::uint8_t vertical = 1;
};

// The segments of a JPEG (or of its first bytes) in the order a decoder reads them.
struct JpegLayout {
  std::size_t scans = 0;  // start-of-scan segments, counted up to the walk's limit
  // The 8 x 8 blocks the counted scans pass over, each scan those of the components it carries.
  std::uint64_t scan_blocks = 0;
  // From the first frame header (SOF0 to SOF15): its pixel size and number of components.
  bool frame_seen = false;
  bool progressive = false;  // that frame is progressive (SOF2, SOF6, SOF10, SOF14)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;
  std::vector<JpegComponent> sampling;  // as far as the frame header lists them
  // Bytes of the segments before the frame header (APPn, COM, tables), by their declared lengths, their
  // markers included.
  std::uint64_t bytes_before_frame = 0;
  // A byte that is neither a marker nor fill where a marker belongs (a decoder passes over such bytes
  // with a warning), or a segment whose length field is below its own two bytes.
  bool broken = false;
  bool ended = false;  // the end-of-image marker was reached
};

// Why decoding the scans counted so far would be refused: past kMaxJpegScans, or past kMaxJpegScanBlocks.
// Nothing when they may be decoded.
std::optional<std::string_view> jpeg_scan_refusal(const JpegLayout& layout);

// The walk fed piece by piece: the pieces joined are the file. Holds no more of them than a segment
// header.
class JpegWalker {
 public:
  explicit JpegWalker(std::size_t scan_limit = std::numeric_limits<std::size_t>::max())
      : scan_limit_(scan_limit) {}

  // False once nothing further can change the layout: the end-of-image marker, the scan limit, scans
  // already refused by jpeg_scan_refusal, or bytes that do not start with SOI.
  bool feed(std::string_view piece);
  const JpegLayout& layout() const { return layout_; }

 private:
  enum class State : std::uint8_t {
    Start,
    Marker,
    MarkerCode,
    Length,
    Header,
    Skip,
    Entropy,
    EntropyFill,
    Done
  };
  void segment_header_done();
  void stop() { state_ = State::Done; }

  std::size_t scan_limit_;
  JpegLayout layout_;
  State state_ = State::Start;
  std::uint8_t marker_ = 0;
  std::string held_;               // the bytes of a length field or segment header being gathered
  std::size_t header_wanted_ = 0;  // of the segment's body, gathered into held_
  std::uint64_t skip_ = 0;         // of the segment's body left to pass over
  bool entropy_after_skip_ = false;
};

// Walks from SOI to EOI or the end of the bytes, passing over each scan's entropy-coded data to its next
// marker; stops once `scan_limit` scans are counted. Bytes that do not start with SOI give an empty,
// broken layout.
JpegLayout walk_jpeg_segments(std::string_view jpeg, std::size_t scan_limit);

}  // namespace lorvane::images
