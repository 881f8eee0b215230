// The monitors as the application reports them, on a display of two monitors (run by
// two_monitors.sh): the monitor at a point, else the primary one, and the monitor of a window,
// each as GDK itself reports it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/testing/gui_test_support.h"
#include "testing/child.h"

namespace qz::framework::gtk::testing {
namespace {

using test::eventually;

struct Area {
  int x, y, width, height;
  bool operator==(const Area&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Area& area) {
  return out << area.width << "x" << area.height << "+" << area.x << "+" << area.y;
}

std::optional<Area> area_of(const std::optional<Monitor>& monitor) {
  if (!monitor)
    return std::nullopt;
  return Area{monitor->x, monitor->y, monitor->width, monitor->height};
}

Area area_of(GdkMonitor* monitor) {
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Area{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

class TwoMonitorsTest : public WebviewTest {};

TEST_F(TwoMonitorsTest, MonitorsAreThoseGdkReports) {
  if (!std::getenv("QZ_TWO_MONITORS"))
    GTEST_SKIP() << "runs on the display of two_monitors.sh";
  QZ_START_OR_SKIP();
  drive([&] {
    std::vector<Area> monitors;
    std::optional<Area> primary;
    on_main(*app_, [&] {
      GdkDisplay* display = gdk_display_get_default();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        monitors.push_back(area_of(gdk_display_get_monitor(display, i)));
      if (GdkMonitor* p = gdk_display_get_primary_monitor(display))
        primary = area_of(p);
    });
    // "a" at the origin; the primary "b" to its right, taller.
    const Area a{0, 0, 640, 480}, b{640, 0, 1280, 1024};
    std::ranges::sort(monitors, {}, &Area::x);
    ASSERT_EQ(monitors, (std::vector<Area>{a, b}));
    ASSERT_EQ(primary, b);

    struct Case {
      int x, y;
      Area expected;
    };
    // (100, 600) is on the screen, below "a": on neither monitor, so the primary.
    const Case cases[] = {
        {0, 0, a},     {639, 479, a}, {640, 0, b},     {1919, 1023, b},
        {100, 600, b}, {-5, 0, b},    {5000, 5000, b},
    };
    for (const Case& c : cases) {
      auto found = app_->handle()->monitor_at(c.x, c.y);
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(area_of(*found), c.expected) << "at " << c.x << ", " << c.y;
    }

    // "main" moved wholly onto "b", then mostly onto "a": its monitor follows.
    wait_ready();
    std::shared_ptr<Window> main = app_->handle()->get_window("main");
    ASSERT_NE(main, nullptr);
    for (const auto& [x, expected] : {std::pair{700, b}, std::pair{0, a}}) {
      EXPECT_EQ(page("return await qz.invoke('plugin:window|set_position',"
                     "  {label: 'main', value: {x: " +
                     std::to_string(x) + ", y: 0}})"),
                nullptr);
      EXPECT_TRUE(eventually([&] {
        auto now = main->current_monitor();
        return now && area_of(*now) == expected;
      })) << "at x "
          << x;
    }
  });
}

}  // namespace
}  // namespace qz::framework::gtk::testing
