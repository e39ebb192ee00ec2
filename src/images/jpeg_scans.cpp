/*
 * Estimates what a JPEG would cost to decode by reading its markers alone, without decoding any of
 * it. A state machine takes the bytes in pieces of any size, keeps unfinished fields in held_
 * between calls, and gathers sizes, sampling factors and scan counts into the layout. A frame
 * header has to come before the scans for these to be costed, since each scan looks its components
 * up there. The layout is tested against the limits after each step, so the walk can stop early.
 */
#include "images/jpeg_scans.h"

#include <algorithm>
#include <cstring>

namespace lorvane::images {

namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

// The three codes left out lie in the same range but define Huffman tables (C4), are reserved (C8)
// or set arithmetic conditioning (CC).
bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive_frame(std::uint8_t marker) {
  return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Of a segment's body, what the walk reads: a frame header's size and components (8 + 3 x 255 bytes at
// most), a scan header's components; every other body is passed over by its length.
std::size_t header_bytes_wanted(std::uint8_t marker, std::size_t body) {
  // The cap limits what is held in memory whatever length the segment declares; the rest is
  // skipped.
  if (is_frame_marker(marker)) return std::min<std::size_t>(body, 6 + 3 * 255);
  if (marker == 0xDA) return std::min<std::size_t>(body, 1 + 2 * 255);
  return 0;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// The blocks of one component: its sides scaled by its sampling against the largest, in 8 x 8 blocks.
std::uint64_t component_blocks(const JpegLayout& layout, const JpegComponent& component) {
  std::uint8_t most_h = 1, most_v = 1;
  for (const JpegComponent& c : layout.sampling) {
    most_h = std::max(most_h, c.horizontal);
    most_v = std::max(most_v, c.vertical);
  }
  // For 1000 x 600 with chroma at half size both ways, a chroma component is 500 x 300, so 63 x 38
  // = 2394 blocks, against 125 x 75 = 9375 for luma.
  const std::uint64_t width = ceil_div(std::uint64_t{layout.width} * component.horizontal, most_h);
  const std::uint64_t height = ceil_div(std::uint64_t{layout.height} * component.vertical, most_v);
  return ceil_div(width, 8) * ceil_div(height, 8);
}

}  // namespace

std::optional<std::string_view> jpeg_scan_refusal(const JpegLayout& layout) {
  // A count equal to the limit still passes, so a walk has to be allowed one scan more than the
  // limit for this refusal to show.
  if (layout.scans > kMaxJpegScans) return kTooManyScansMessage;
  if (layout.scan_blocks > kMaxJpegScanBlocks) return kScansTooCostlyMessage;
  return std::nullopt;
}

// Runs once per segment, when the wanted part of its body is in held_, and empties held_ for the
// next field. Only the first frame header with at least 6 bytes is taken.
void JpegWalker::segment_header_done() {
  const std::string_view body = held_;
  if (is_frame_marker(marker_) && !layout_.frame_seen && body.size() >= 6) {
    layout_.frame_seen = true;
    layout_.progressive = is_progressive_frame(marker_);
    layout_.height = (byte_at(body, 1) << 8) | byte_at(body, 2);
    layout_.width = (byte_at(body, 3) << 8) | byte_at(body, 4);
    layout_.components = byte_at(body, 5);
    // Bounded by the declared count and by the bytes held, so a short header yields fewer
    // components.
    for (std::size_t i = 0; i < layout_.components && 6 + 3 * i + 2 < body.size(); ++i) {
      // The two factors share a byte: 0x21 is 2 across and 1 down. A factor of 0 is raised to 1.
      const std::uint8_t factors = byte_at(body, 6 + 3 * i + 1);
      layout_.sampling.push_back({byte_at(body, 6 + 3 * i),
                                  static_cast<std::uint8_t>(std::max(1, factors >> 4)),
                                  static_cast<std::uint8_t>(std::max(1, factors & 0x0F))});
    }
  }
  if (marker_ == 0xDA) {
    // Counted even when the scan header is empty or names no known component.
    ++layout_.scans;
    const std::size_t count = body.empty() ? 0 : byte_at(body, 0);
    for (std::size_t i = 0; i < count && 1 + 2 * i < body.size(); ++i) {
      const std::uint8_t id = byte_at(body, 1 + 2 * i);
      const auto component = std::find_if(layout_.sampling.begin(), layout_.sampling.end(),
                                          [&](const JpegComponent& c) { return c.id == id; });
      // Each scan adds the full block count of the components it names, so a component visited by
      // ten scans is charged ten times. Unknown ids add nothing.
      if (component != layout_.sampling.end()) layout_.scan_blocks += component_blocks(layout_, *component);
    }
  }
  held_.clear();
}

// Returns false once the walk is done. A piece may end anywhere, even inside a marker or a length,
// because the state and held_ carry over to the next call.
bool JpegWalker::feed(std::string_view piece) {
  std::size_t at = 0;
  while (state_ != State::Done && at < piece.size()) {
    switch (state_) {
      case State::Start: {
        held_ += piece[at++];
        if (held_.size() < 2) break;
        if (byte_at(held_, 0) != 0xFF || byte_at(held_, 1) != 0xD8) {
          layout_.broken = true;
          stop();
        } else {
          state_ = State::Marker;
        }
        // The Length state collects its two bytes in held_ as well and needs it empty.
        held_.clear();
        break;
      }
      case State::Marker: {
        if (byte_at(piece, at) == 0xFF) {
          ++at;
          state_ = State::MarkerCode;
          break;
        }
        // As a decoder does: on to the next marker.
        layout_.broken = true;
        // Searches from the current byte for the next FF without consuming it, so the Marker state
        // reads it on the next pass.
        const void* next = std::memchr(piece.data() + at, 0xFF, piece.size() - at);
        at = next == nullptr ? piece.size()
                             : static_cast<std::size_t>(static_cast<const char*>(next) - piece.data());
        break;
      }
      case State::MarkerCode: {
        const std::uint8_t marker = byte_at(piece, at++);
        if (marker == 0xFF) break;  // fill byte
        if (marker == 0xD9) {
          layout_.ended = true;
          stop();
        } else if (marker == 0x00) {
          // FF 00 is only meaningful inside entropy-coded data; here it is damage, and the search
          // for a marker resumes.
          layout_.broken = true;
          state_ = State::Marker;
        } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // segments without a length
          state_ = State::Marker;
        } else {
          marker_ = marker;
          state_ = State::Length;
        }
        break;
      }
      case State::Length: {
        held_ += piece[at++];
        if (held_.size() < 2) break;
        const std::size_t length = (byte_at(held_, 0) << 8) | byte_at(held_, 1);
        // Emptied before the Header state, which measures its progress by the size of held_.
        held_.clear();
        if (length < 2) {
          layout_.broken = true;
          state_ = State::Marker;
          break;
        }
        // Adds the two marker bytes to the length, which already counts itself: a segment of
        // length 16 adds 18.
        if (!layout_.frame_seen && !is_frame_marker(marker_)) layout_.bytes_before_frame += 2 + length;
        header_wanted_ = header_bytes_wanted(marker_, length - 2);
        skip_ = length - 2 - header_wanted_;
        entropy_after_skip_ = marker_ == 0xDA;
        state_ = header_wanted_ > 0 ? State::Header : State::Skip;
        // A segment with no body has nothing to wait for, so it is finished here; an empty scan
        // header is still counted this way.
        if (state_ == State::Skip && skip_ == 0) {
          segment_header_done();
          state_ = entropy_after_skip_ ? State::Entropy : State::Marker;
        }
        break;
      }
      case State::Header: {
        // Takes no more than is missing; if the piece runs out first, the state stays and the next
        // piece goes on.
        const std::size_t take = std::min(header_wanted_ - held_.size(), piece.size() - at);
        held_.append(piece.substr(at, take));
        at += take;
        if (held_.size() < header_wanted_) break;
        segment_header_done();
        state_ = skip_ > 0 ? State::Skip : (entropy_after_skip_ ? State::Entropy : State::Marker);
        break;
      }
      case State::Skip: {
        const std::uint64_t take = std::min<std::uint64_t>(skip_, piece.size() - at);
        skip_ -= take;
        at += static_cast<std::size_t>(take);
        if (skip_ > 0) break;
        // Only for segments whose body was passed over whole. Where a header was wanted, the
        // Header state has already finished it, and a second call could count a scan twice.
        if (held_.empty() && header_wanted_ == 0) segment_header_done();
        state_ = entropy_after_skip_ ? State::Entropy : State::Marker;
        break;
      }
      case State::Entropy: {
        // The entropy-coded data runs to the next marker: an FF that is neither stuffing (FF 00), a restart
        // marker nor fill before one of those.
        const void* next = std::memchr(piece.data() + at, 0xFF, piece.size() - at);
        if (next == nullptr) {
          at = piece.size();
          break;
        }
        at = static_cast<std::size_t>(static_cast<const char*>(next) - piece.data()) + 1;
        // A separate state, because the FF may be the last byte of this piece and its meaning
        // depends on the next one.
        state_ = State::EntropyFill;
        break;
      }
      case State::EntropyFill: {
        const std::uint8_t code = byte_at(piece, at);
        if (code == 0xFF) {
          ++at;
        } else if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
          ++at;
          state_ = State::Entropy;
        } else {
          // The code byte is left unread for MarkerCode, which interprets it.
          state_ = State::MarkerCode;  // the marker's FF is behind
        }
        break;
      }
      case State::Done:
        break;
    }
    if (layout_.scans >= scan_limit_ || jpeg_scan_refusal(layout_)) stop();
  }
  return state_ != State::Done;
}

// Feeds the whole file as one piece; the layout describes it as far as the walk got.
JpegLayout walk_jpeg_segments(std::string_view jpeg, std::size_t scan_limit) {
  JpegWalker walker(scan_limit);
  walker.feed(jpeg);
  JpegLayout layout = walker.layout();
  // Fewer than two bytes are no SOI either.
  if (jpeg.size() < 2) layout.broken = true;
  return layout;
}

}  // namespace lorvane::images
