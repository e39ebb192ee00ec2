// The main window's restore and save rules for size, position and theme.
#include "shell/window_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lorvane::shell {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowTheme;

// Checks the rules that turn saved numbers and texts into window geometry and a theme, and those
// that write the geometry back. Restoring takes optional doubles and gives whole pixels or
// nothing, so the tables mix usable values with missing, non-finite and oversized ones. Saving
// uses the same bound of 200 as restoring, so a size that is saved can also be restored. The theme
// has two readings: a stored setting falls back to the system theme, while a request with an
// unknown text is an error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SizeCase {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<PhysicalSize> expected;
};

TEST(WindowGeometry, RestoresSizeOnlyWhenBothSidesArePresentFiniteAndAbove200) {
  // The last row shows clamping: 1e12 is finite and above 200, so it is accepted and becomes
  // 4294967295, the largest 32-bit unsigned value. The row with 200.0 shows that the bound itself
  // is refused.
  const SizeCase cases[] = {
      {1280.0, 800.0, PhysicalSize{1280, 800}},
      {200.0, 800.0, std::nullopt},
      {800.0, 200.0, std::nullopt},
      {200.4, 600.0, PhysicalSize{200, 600}},  // the threshold is tested before rounding
      {200.5, 600.0, PhysicalSize{201, 600}},  // halves away from zero
      {1024.49, 768.5, PhysicalSize{1024, 769}},
      {std::nullopt, 800.0, std::nullopt},
      {1280.0, std::nullopt, std::nullopt},
      {kNaN, 800.0, std::nullopt},
      {1280.0, kInf, std::nullopt},
      {-500.0, 800.0, std::nullopt},
      {1e12, 800.0, PhysicalSize{4294967295u, 800}},
  };
  for (const SizeCase& c : cases) {
    auto got = restorable_inner_size(c.width, c.height);
    // A missing side is printed as -1 in the trace, which names the failing row.
    SCOPED_TRACE(testing::Message() << c.width.value_or(-1) << " x " << c.height.value_or(-1));
    // Has to be an ASSERT: if only one of the two held a value, the lines below could read an
    // empty expected. It also ends the test at the first such row.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->width, c.expected->width);
      EXPECT_EQ(got->height, c.expected->height);
    }
  }
}

struct PositionCase {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<PhysicalPosition> expected;
};

TEST(WindowGeometry, RestoresPositionWheneverBothCoordinatesAreFinite) {
  // Unlike a size, a position has no lower bound, so negative values pass. Halves round away from
  // zero on both sides, -2.5 to -3 and 2.5 to 3, and 3e9 and -3e9 are clamped to the ends of the
  // signed 32-bit range. The lowest value is written as a subtraction because 2147483648 does not
  // fit an int before the minus is applied.
  const PositionCase cases[] = {
      {100.0, 50.0, PhysicalPosition{100, 50}},
      {-32000.0, -32000.0, PhysicalPosition{-32000, -32000}},  // off every screen, applied unchanged
      {0.0, 0.0, PhysicalPosition{0, 0}},
      {-2.5, 2.5, PhysicalPosition{-3, 3}},
      {std::nullopt, 10.0, std::nullopt},
      {10.0, kNaN, std::nullopt},
      {-kInf, 10.0, std::nullopt},
      {3e9, -3e9, PhysicalPosition{2147483647, -2147483647 - 1}},
  };
  for (const PositionCase& c : cases) {
    auto got = restorable_outer_position(c.x, c.y);
    SCOPED_TRACE(testing::Message() << c.x.value_or(-1) << ", " << c.y.value_or(-1));
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->x, c.expected->x);
      EXPECT_EQ(got->y, c.expected->y);
    }
  }
}

TEST(WindowGeometry, ThemeAtCreationFollowsTheSystemForAnythingButDarkAndLight) {
  EXPECT_EQ(window_theme_from_setting(std::string("dark")), WindowTheme::kDark);
  EXPECT_EQ(window_theme_from_setting(std::string("light")), WindowTheme::kLight);
  EXPECT_EQ(window_theme_from_setting(std::string("system")), WindowTheme::kSystem);
  // The comparison is case-sensitive, and a stored text that does not match is no error here.
  EXPECT_EQ(window_theme_from_setting(std::string("Dark")), WindowTheme::kSystem);
  EXPECT_EQ(window_theme_from_setting(std::nullopt), WindowTheme::kSystem);
}

// A missing text asks for the system theme, but the same "Dark" that a stored setting lets pass is
// refused here, with the text repeated in the message.
TEST(WindowGeometry, ThemeRequestRefusesUnknownTextsByName) {
  EXPECT_EQ(window_theme_from_request(std::nullopt).value(), WindowTheme::kSystem);
  EXPECT_EQ(window_theme_from_request(std::string("system")).value(), WindowTheme::kSystem);
  EXPECT_EQ(window_theme_from_request(std::string("dark")).value(), WindowTheme::kDark);
  EXPECT_EQ(window_theme_from_request(std::string("light")).value(), WindowTheme::kLight);
  auto wrong_case = window_theme_from_request(std::string("Dark"));
  ASSERT_FALSE(wrong_case.ok());
  EXPECT_EQ(wrong_case.error(), "unsupported theme: Dark");
  auto empty = window_theme_from_request(std::string(""));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "unsupported theme: ");
}

// The fields of the settings record that a closing window writes.
struct GeometryFields {
  // The starting values differ from those the tests pass in, so a field that was left alone can be
  // told from one that was written.
  std::optional<double> window_width = 1000.0;
  std::optional<double> window_height = 700.0;
  std::optional<double> window_x = 10.0;
  std::optional<double> window_y = 20.0;
  std::optional<bool> is_maximized = false;
};

TEST(WindowGeometry, SavesNormalGeometryAndOnlyTheFlagWhenMaximized) {
  GeometryFields normal;
  store_window_state(normal, false, PhysicalPosition{-8, 30}, PhysicalSize{1440, 900});
  EXPECT_EQ(normal.window_x, -8.0);
  EXPECT_EQ(normal.window_y, 30.0);
  EXPECT_EQ(normal.window_width, 1440.0);
  EXPECT_EQ(normal.window_height, 900.0);
  EXPECT_EQ(normal.is_maximized, false);

  GeometryFields maximized;
  store_window_state(maximized, true, PhysicalPosition{0, 0}, PhysicalSize{1920, 1080});
  EXPECT_EQ(maximized.is_maximized, true);
  EXPECT_EQ(maximized.window_width, 1000.0);  // the last normal geometry stays for the next start
  EXPECT_EQ(maximized.window_x, 10.0);
}

TEST(WindowGeometry, SavesNothingForSmallWindowsOrUnanswerableQuestions) {
  GeometryFields narrow;
  // Starts as true so that a save that wrongly cleared the flag would show.
  narrow.is_maximized = true;
  // One side at the bound is enough to refuse the save: 200 is not above 200, although 600 is.
  store_window_state(narrow, false, PhysicalPosition{5, 5}, PhysicalSize{200, 600});
  EXPECT_EQ(narrow.is_maximized, true);  // not even the flag is cleared
  EXPECT_EQ(narrow.window_width, 1000.0);

  GeometryFields no_position;
  // The size is valid here, yet the width stays at 1000: geometry is stored only when both
  // questions were answered.
  store_window_state(no_position, false, Result<PhysicalPosition>(make_error("gone")),
                     PhysicalSize{900, 600});
  EXPECT_EQ(no_position.window_width, 1000.0);

  GeometryFields no_size;
  // The mirror case, in which a known position is not stored without a size.
  store_window_state(no_size, false, PhysicalPosition{1, 2}, Result<PhysicalSize>(make_error("gone")));
  EXPECT_EQ(no_size.window_x, 10.0);

  GeometryFields just_above;
  // 201 is the smallest whole number of pixels above the bound on both sides.
  store_window_state(just_above, false, PhysicalPosition{1, 2}, PhysicalSize{201, 201});
  EXPECT_EQ(just_above.window_width, 201.0);
}

}  // namespace
}  // namespace lorvane::shell
