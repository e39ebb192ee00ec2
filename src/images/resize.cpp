/*
 * Shrinks RGB pictures by area averaging: a target pixel is the mean of the source rectangle it
 * covers, with pixels on the rectangle's edge counted by the fraction inside it. The weights of
 * the two axes are independent, so they are worked out once for each axis and the rows are then
 * reduced across and summed down. Choosing a size that keeps the proportions is a separate step,
 * and the reduction takes whatever target it is given, limited to the source's sides.
 */
#include "images/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lorvane::images {

namespace {

// For each target index along one axis, the run of source indices it covers and their weights (the
// covered fraction of each source pixel divided by the run's length, so the weights sum to 1).
struct AxisWeights {
  std::vector<std::uint32_t> first;   // first source index of target i
  std::vector<std::uint32_t> offset;  // where target i's weights start in weights (one past: offset[i+1])
  std::vector<float> weights;
};

// Needs a target of at least 1, as it divides by it. Source 5 and target 2 give a scale of 2.5:
// target 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2, target 1 starts again at index 2 with 0.2,
// 0.4, 0.4, and offset is 0, 3, 6.
AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
  AxisWeights axis;
  axis.first.resize(target);
  axis.offset.resize(static_cast<std::size_t>(target) + 1);
  const double scale = static_cast<double>(source) / target;
  // A run of this length touches at most ceil(scale) + 1 source pixels, so the weights fit without
  // reallocating.
  axis.weights.reserve(static_cast<std::size_t>(std::ceil(scale) + 2) * target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double begin = i * scale;
    const double end = std::min(static_cast<double>(source), (i + 1) * scale);
    auto first = static_cast<std::uint32_t>(begin);
    auto last = std::min(source, static_cast<std::uint32_t>(std::ceil(end)));
    if (last <= first) last = first + 1;
    axis.first[i] = first;
    axis.offset[i] = static_cast<std::uint32_t>(axis.weights.size());
    for (std::uint32_t s = first; s < last; ++s) {
      const double covered = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
      axis.weights.push_back(static_cast<float>(std::max(0.0, covered) / scale));
    }
  }
  axis.offset[target] = static_cast<std::uint32_t>(axis.weights.size());
  return axis;
}

}  // namespace

// The tighter side sets one factor for both: 4000 x 3000 within 1000 gives 1000 x 750. A thin side
// that would round to 0 stays 1.
PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max) {
  if (width <= max && height <= max) return {width, height};
  const double factor = std::min(static_cast<double>(max) / width, static_cast<double>(max) / height);
  auto scaled = [factor](std::uint32_t side) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(side * factor)));
  };
  return {scaled(width), scaled(height)};
}

Image downscale_area(const Image& source, PixelSize target) {
  // Never enlarges, and raises a side of 0 to 1 before axis_weights divides by it. The inner max
  // keeps clamp's bounds in order for an empty source.
  target.width = std::clamp<std::uint32_t>(target.width, 1, std::max<std::uint32_t>(1, source.width));
  target.height = std::clamp<std::uint32_t>(target.height, 1, std::max<std::uint32_t>(1, source.height));
  if (source.width == 0 || source.height == 0) return source;
  if (target.width == source.width && target.height == source.height) return source;

  const AxisWeights across = axis_weights(source.width, target.width);
  const AxisWeights down = axis_weights(source.height, target.height);
  Image out = make_image(target.width, target.height);
  const std::size_t out_row = static_cast<std::size_t>(target.width) * 3;
  const std::size_t in_row = static_cast<std::size_t>(source.width) * 3;
  std::vector<float> accumulated(out_row);
  std::vector<float> reduced(out_row);

  for (std::uint32_t y = 0; y < target.height; ++y) {
    std::fill(accumulated.begin(), accumulated.end(), 0.0f);
    // A source row that straddles two target rows is reduced for both, each time with that
    // target's share.
    for (std::uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k) {
      const float row_weight = down.weights[k];
      const std::uint8_t* row = source.rgb.data() + (down.first[y] + (k - down.offset[y])) * in_row;
      // One source row reduced across, then added with its share of the target row.
      for (std::uint32_t x = 0; x < target.width; ++x) {
        float r = 0, g = 0, b = 0;
        const std::uint8_t* pixel = row + static_cast<std::size_t>(across.first[x]) * 3;
        for (std::uint32_t j = across.offset[x]; j < across.offset[x + 1]; ++j, pixel += 3) {
          const float w = across.weights[j];
          r += w * pixel[0];
          g += w * pixel[1];
          b += w * pixel[2];
        }
        reduced[x * 3] = r;
        reduced[x * 3 + 1] = g;
        reduced[x * 3 + 2] = b;
      }
      for (std::size_t i = 0; i < out_row; ++i) accumulated[i] += row_weight * reduced[i];
    }
    std::uint8_t* dest = out.rgb.data() + y * out_row;
    // Rounded only here, after both axes, so that no error builds up from row to row; the clamp
    // keeps the cast within a byte.
    for (std::size_t i = 0; i < out_row; ++i)
      dest[i] = static_cast<std::uint8_t>(std::clamp(std::lround(accumulated[i]), 0L, 255L));
  }
  return out;
}

}  // namespace lorvane::images
