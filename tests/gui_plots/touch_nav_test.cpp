// Touch navigation of the growing plots: the rules on their own, then the attached navigation
// driven by synthetic mouse and wheel events with a hand-set tap clock.
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <qcustomplot.h>

#include "gui/app/theme.h"
#include "gui/plots/touch_nav.h"

namespace station::gui {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Rows pin the order of the rules: non-finite bounds win over everything, then the span is widened
// to the minimum, and only then compared with the bounds and moved inside.
TEST(TouchNavRules, ClampingWidensMovesAndFallsBackToTheBounds) {
    struct row {
        axis_span requested, bounds;
        double min_span;
        axis_span expected;
    };
    for (const row r : {
             // Worked rows: {5, 5.1} has its middle at 5.05 and takes 0.5 on each side; {-3, 1} is
             // 4 wide and moves up by 3; {-0.2, 0.2} first becomes {-0.5, 0.5}, then moves up to
             // {0, 1}. The last row returns {1, 1} although the minimum span is 5, because one NaN
             // bound switches the clamping off.
             row{{2, 4}, {0, 10}, 1e-9, {2, 4}},       // inside: unchanged
             row{{5, 5.1}, {0, 10}, 1, {4.55, 5.55}},  // widened about its middle
             row{{-3, 1}, {0, 10}, 1e-9, {0, 4}},      // moved up, span kept
             row{{8, 13}, {0, 10}, 1e-9, {5, 10}},     // moved down, span kept
             row{{-5, 20}, {0, 10}, 1e-9, {0, 10}},    // bounds not wider: the bounds
             row{{2, 12}, {0, 10}, 1e-9, {0, 10}},     // equally wide: the bounds
             row{{-0.2, 0.2}, {0, 10}, 1, {0, 1}},     // widened, then moved inside
             row{{1, 2}, {0, inf}, 1e-9, {1, 2}},      // non-finite bounds: as requested
             row{{1, 1}, {nan, 3}, 5, {1, 1}},
         }) {
        const axis_span got = clamp_span(r.requested, r.bounds, r.min_span);
        // The requested span is printed because a failed expectation does not stop the loop, and
        // the message has to tell which row it came from.
        EXPECT_NEAR(got.lower, r.expected.lower, 1e-12) << r.requested.lower << " " << r.requested.upper;
        EXPECT_NEAR(got.upper, r.expected.upper, 1e-12) << r.requested.lower << " " << r.requested.upper;
    }
}

TEST(TouchNavRules, ZoomPanAndWheelFactor) {
    // The distances from the anchor to both ends are divided by the factor: 2 and 8 become 1 and
    // 4, so the anchor at 2 keeps its relative place in {1, 6}.
    const axis_span z = zoom_about({0, 10}, 2, 2);
    EXPECT_DOUBLE_EQ(z.lower, 1);
    EXPECT_DOUBLE_EQ(z.upper, 6);
    // A factor below 1 widens the span: 10 × 1.2 = 12.
    const axis_span out = zoom_about({0, 10}, 5, 1 / 1.2);
    EXPECT_DOUBLE_EQ(out.width(), 12);
    EXPECT_DOUBLE_EQ(wheel_factor(1), 1.2);
    // Steps multiply, and negative ones give the reciprocal, so two steps back undo two steps
    // forward: 1 / (1.2 × 1.2).
    EXPECT_DOUBLE_EQ(wheel_factor(-2), 1 / 1.44);
    EXPECT_DOUBLE_EQ(wheel_factor(0), 1);
    // Dragging right by a quarter of the axis shows a quarter span earlier data.
    const axis_span p = pan_span({10, 30}, 100, 400);
    EXPECT_DOUBLE_EQ(p.lower, 5);
    EXPECT_DOUBLE_EQ(p.upper, 25);
    // An axis without pixels has no scale to convert the drag with, so the span comes back
    // unchanged instead of being divided by zero.
    EXPECT_EQ(pan_span({10, 30}, 100, 0), (axis_span{10, 30}));
}

// Each round narrows by 1.728. From 9 the width reaches about 0.58 after five rounds; the sixth
// would give about 0.34, so from there on the clamp holds it at 0.5.
TEST(TouchNavRules, ZoomingInTenTimesOnTenPointsKeepsTheMinimumSpan) {
    const axis_span bounds{0, 9};
    const double min_span = 0.5;
    axis_span x = bounds;
    for (int i = 0; i < 10; ++i) {
        x = clamp_span(zoom_about(x, 4.5, 1.2 * 1.2 * 1.2), bounds, min_span);
        EXPECT_GE(x.width(), min_span - 1e-12) << i;
        EXPECT_GE(x.lower, bounds.lower);
        EXPECT_LE(x.upper, bounds.upper);
    }
    EXPECT_NEAR(x.width(), min_span, 1e-12);
}

// The collector has no bounds until it gets a point with both coordinates finite. A point with one
// bad coordinate is dropped whole: if the good halves were kept, x = 3 and y = 5 would already
// form bounds at the second check.
TEST(TouchNavRules, BoundsSkipNonFiniteValuesAndFallBack) {
    bounds_collector c;
    EXPECT_FALSE(c.bounds());
    c.add_point(nan, 5);
    c.add_point(3, inf);
    EXPECT_FALSE(c.bounds());
    c.add_point(1, 2);
    c.add_point(4, -1);
    c.add_extent({-2, 0}, {nan, 1});  // not finite: ignored
    c.add_extent({0, 6}, {0, 8});
    ASSERT_TRUE(c.bounds());
    // The two finite points give x 1 ... 4 and y -1 ... 2, and the finite extent widens that to 0
    // ... 6 and -1 ... 8. Had the extent with the NaN counted, x would start at -2.
    EXPECT_EQ(*c.bounds(), (plot_view{{0, 6}, {-1, 8}}));

    const plot_view current{{0, 1}, {0, 1}};
    const plot_view library{{2, 3}, {4, 5}};
    // Order of preference: collected bounds, then the library's, then the current view. A single
    // infinite end is enough to pass over the library's view.
    EXPECT_EQ(resolve_bounds(c.bounds(), library, current), *c.bounds());
    EXPECT_EQ(resolve_bounds(std::nullopt, library, current), library);
    EXPECT_EQ(resolve_bounds(std::nullopt, plot_view{{2, inf}, {4, 5}}, current), current);
    EXPECT_EQ(resolve_bounds(std::nullopt, std::nullopt, current), current);
}

// The margins are fractions of the values, not of the span: the upper y end is 1.05 × 200 = 210
// for both kinds, while the lower end is 0.95 × 100 = 95 for stability only. The moving head keeps
// 100 and shows at least -90 ... 90 in x.
TEST(TouchNavRules, FitAllOfEachPlotKind) {
    const plot_view data{{0, 45}, {100, 200}};
    const plot_view head = fit_all_view(data, touch_nav_kind::moving_head, 1e-9, 1e-9);
    EXPECT_EQ(head.x, (axis_span{-90, 90}));
    EXPECT_DOUBLE_EQ(head.y.lower, 100);
    EXPECT_DOUBLE_EQ(head.y.upper, 210);
    // Data wider than -90 ... 90 keep their own extent.
    EXPECT_EQ(fit_all_view({{-120, 100}, {0, 1}}, touch_nav_kind::moving_head, 1e-9, 1e-9).x,
              (axis_span{-120, 100}));

    const plot_view st = fit_all_view(data, touch_nav_kind::stability, 1e-9, 1e-9);
    EXPECT_EQ(st.x, (axis_span{0, 45}));
    EXPECT_DOUBLE_EQ(st.y.lower, 95);
    EXPECT_DOUBLE_EQ(st.y.upper, 210);

    // One row of a constant zero: both axes get a visible span around the point.
    const plot_view one = fit_all_view({{0, 0}, {0, 0}}, touch_nav_kind::stability, 1e-9, 1e-9);
    // Five per cent of zero is still zero, and the minimum spans passed here are only 1e-9, so the
    // view needs a width of its own for such data.
    EXPECT_GT(one.x.width(), 0.5);
    EXPECT_GT(one.y.width(), 0.5);
    EXPECT_LE(one.x.lower, 0);
    EXPECT_GE(one.x.upper, 0);
    const plot_view flat = fit_all_view({{0, 3}, {500, 500}}, touch_nav_kind::stability, 1e-9, 1e-9);
    // Constant data other than zero get their height from the margins alone: 0.95 × 500 and 1.05 ×
    // 500.
    EXPECT_DOUBLE_EQ(flat.y.lower, 475);
    EXPECT_DOUBLE_EQ(flat.y.upper, 525);
}

// Both limits are tested at their edges. 599 ms counts and 600 ms does not. The distance joins
// both axes: 14 along one axis passes, but 10 along each, about 14.14 in a straight line, does
// not.
TEST(TouchNavRules, DoubleTapWithinTimeAndDistance) {
    struct row {
        double dt_ms, dx, dy;
        bool consumed;
    };
    for (const row r : {row{500, 10, 0, true}, row{700, 10, 0, false}, row{100, 14, 0, true},
                        row{100, 10, 10, false}, row{599, 0, 0, true}, row{600, 0, 0, false}}) {
        double_tap_detector d;
        d.press({100, 100}, 1000);
        EXPECT_FALSE(d.take_consumed());
        d.press({100 + r.dx, 100 + r.dy}, 1000 + r.dt_ms);
        EXPECT_EQ(d.take_consumed(), r.consumed) << r.dt_ms << " " << r.dx << " " << r.dy;
        EXPECT_FALSE(d.take_consumed());  // only the next press
    }
    // A press farther away re-arms there: a third press near it completes a double tap.
    double_tap_detector d;
    // The second press is in time but 100 away, so it becomes the new first tap, in place and in
    // time.
    d.press({0, 0}, 0);
    d.press({100, 0}, 300);
    EXPECT_FALSE(d.take_consumed());
    d.press({105, 0}, 800);  // 800 ms after the first, 500 ms after the re-arm
    EXPECT_TRUE(d.take_consumed());
    // After a double tap the detector is disarmed: a third quick press starts over.
    d.press({105, 0}, 850);
    EXPECT_FALSE(d.take_consumed());
    // A double click reported by the system counts at once, even with the detector disarmed and
    // without a position or a time.
    d.system_double_click();
    EXPECT_TRUE(d.take_consumed());
}

// ---- the attached navigation --------------------------------------------------------------------
class TouchNavWidget : public ::testing::Test {
protected:
    // Ten points at x = 0 ... 9 and y = 100 ... 109. The x range already shows all data, while y
    // is set to 0 ... 120, which differs from what fit all gives, so a test can tell whether y was
    // changed.
    void SetUp() override {
        plot.resize(800, 500);
        graph = plot.addGraph();
        for (int i = 0; i < 10; ++i) graph->addData(i, 100 + i);
        plot.xAxis->setRange(0, 9);
        plot.yAxis->setRange(0, 120);
        // The clock reads the fixture's member at each call, so a test moves time on by adding to
        // it and never has to wait.
        nav = new touch_nav(&plot, touch_nav_kind::stability, 0.5, 1e-9, [this] { return now; });
        plot.show();
        QApplication::processEvents();
        // The axis rectangle must be laid out before a test turns fractions of it into pixel
        // positions.
        plot.replot();
    }
    // Takes a fraction of the plot area's width, at mid height. The rectangle is read at each
    // call, so positions follow a changed layout.
    QPointF inside(double fx) const {
        const QRect r = plot.axisRect()->rect();
        return QPointF(r.left() + fx * r.width(), r.center().y());
    }
    // The event is delivered before the call returns, so its effect can be checked on the next
    // line. A release needs no button in the last argument, since Qt no longer counts the released
    // button as held.
    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent e(type, pos, plot.mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&plot, &e);
    }
    void drag(QPointF from, QPointF to) {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, QPointF((from.x() + to.x()) / 2, from.y()));
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
        now += 2000;  // the next press is no second tap
    }
    // The delta is Qt's angle delta, where 120 is one step of a usual wheel. The pixel delta stays
    // empty.
    void wheel(QPointF pos, int delta, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWheelEvent e(pos, plot.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, m,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &e);
    }
    axis_span x() const { return {plot.xAxis->range().lower, plot.xAxis->range().upper}; }

    QCustomPlot plot;
    QCPGraph* graph = nullptr;
    touch_nav* nav = nullptr;
    // Tap clock in milliseconds; it moves only when a test or a drag adds to it.
    double now = 10000;
};

TEST_F(TouchNavWidget, OverlayButtonsSitInTheUpperRightCorner) {
    QWidget* bar = nav->overlay_button(touch_nav::zoom_out_button)->parentWidget();
    // Three buttons of 35 make the height of 105; the bar keeps 6 pixels to the right edge and 3
    // to the top.
    EXPECT_EQ(bar->geometry(), QRect(800 - 6 - 80, 3, 80, 105));
    for (auto b : {touch_nav::zoom_out_button, touch_nav::zoom_in_button, touch_nav::fit_all_button}) {
        EXPECT_EQ(nav->overlay_button(b)->size(), QSize(80, 35));
        // The enumerator doubles as the row number, so reordering the enumeration moves the
        // buttons.
        EXPECT_EQ(nav->overlay_button(b)->y(), 35 * b);
        EXPECT_EQ(nav->overlay_button(b)->iconSize(), QSize(30, 30));
        EXPECT_FALSE(nav->overlay_button(b)->icon().isNull());
    }
    plot.resize(600, 400);
    QApplication::processEvents();
    EXPECT_EQ(bar->pos(), QPoint(600 - 6 - 80, 3));
    // The library's own dragging and zooming must stay off, or it would move the same axes
    // alongside this navigation.
    EXPECT_FALSE(plot.interactions().testFlag(QCP::iRangeDrag));
    EXPECT_FALSE(plot.interactions().testFlag(QCP::iRangeZoom));
}

TEST_F(TouchNavWidget, ButtonsZoomAboutTheMiddleAndMarkTheLastAction) {
    QSignalSpy changed(nav, &touch_nav::zoom_mode_changed);
    EXPECT_EQ(nav->mode(), zoom_mode::fit_all);
    EXPECT_EQ(button_colour(nav->overlay_button(touch_nav::fit_all_button)), "grey30");
    nav->overlay_button(touch_nav::zoom_in_button)->click();
    EXPECT_NEAR(x().width(), 9 / 1.2, 1e-9);
    EXPECT_NEAR(x().middle(), 4.5, 1e-9);
    EXPECT_EQ(nav->mode(), zoom_mode::zoom);
    // The signal reports a change of mode, not each click: the zooms that follow stay in the same
    // mode, and only the return to fit all brings the count to 2.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(button_colour(nav->overlay_button(touch_nav::zoom_in_button)), "grey30");
    EXPECT_EQ(button_colour(nav->overlay_button(touch_nav::fit_all_button)), "");
    nav->overlay_button(touch_nav::zoom_out_button)->click();
    EXPECT_NEAR(x().width(), 9, 1e-9);
    EXPECT_EQ(button_colour(nav->overlay_button(touch_nav::zoom_out_button)), "grey30");
    // Zooming out beyond the data stops at the data.
    nav->zoom_out();
    EXPECT_EQ(x(), (axis_span{0, 9}));
    // Twenty zooms in never go below the minimum span.
    for (int i = 0; i < 20; ++i) nav->zoom_in();
    // 9 / 1.2^15 is about 0.58 and the sixteenth zoom would give about 0.49, so the later ones all
    // end at 0.5.
    EXPECT_NEAR(x().width(), 0.5, 1e-9);
    nav->overlay_button(touch_nav::fit_all_button)->click();
    EXPECT_EQ(nav->mode(), zoom_mode::fit_all);
    EXPECT_EQ(x(), (axis_span{0, 9}));
    EXPECT_DOUBLE_EQ(plot.yAxis->range().lower, 95);
    EXPECT_DOUBLE_EQ(plot.yAxis->range().upper, 1.05 * 109);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(TouchNavWidget, PanStopsAtTheDataAndDoesNothingWhenAllIsShown) {
    // All data shown: a drag changes nothing.
    drag(inside(0.5), inside(0.2));
    EXPECT_EQ(x(), (axis_span{0, 9}));
    nav->zoom_x(4.5, 3);  // 3 wide about the middle
    ASSERT_NEAR(x().width(), 3, 1e-9);
    // Dragging left shows later data, with the press-time ranges: a third of the axis is one unit.
    drag(inside(0.6), inside(0.6 - 1.0 / 3));
    EXPECT_NEAR(x().lower, 4, 1e-9);
    EXPECT_NEAR(x().upper, 7, 1e-9);
    // Far past the last point: the last point sits at the right edge.
    drag(inside(0.95), inside(0.02));
    // The drag asks for 0.93 × 3 = 2.79 units from 4 ... 7, but only 2 are left, so the view stops
    // at 6 ... 9 with its width kept.
    EXPECT_NEAR(x().upper, 9, 1e-9);
    EXPECT_NEAR(x().width(), 3, 1e-9);
    for (int i = 0; i < 3; ++i) drag(inside(0.02), inside(0.98));  // 8.6 units against 6 left
    EXPECT_NEAR(x().lower, 0, 1e-9);
    EXPECT_NEAR(x().width(), 3, 1e-9);
    // A pan changes neither the mode nor the marked button; the mark still comes from the zoom at
    // the start.
    EXPECT_EQ(nav->mode(), zoom_mode::zoom);
    EXPECT_EQ(button_colour(nav->overlay_button(touch_nav::zoom_in_button)), "grey30");
    // The y range is not touched by a pan.
    EXPECT_DOUBLE_EQ(plot.yAxis->range().upper, 120);
}

TEST_F(TouchNavWidget, PressOutsideThePlotAreaDoesNotPan) {
    nav->zoom_x(4.5, 3);
    const axis_span before = x();
    const QRect r = plot.axisRect()->rect();
    // Where the press lands decides: moving into the plot area afterwards must not start a pan.
    mouse(QEvent::MouseButtonPress, QPointF(r.left() - 20, r.center().y()));
    mouse(QEvent::MouseMove, inside(0.9));
    mouse(QEvent::MouseButtonRelease, inside(0.9), Qt::NoButton);
    EXPECT_EQ(x(), before);
}

TEST_F(TouchNavWidget, WheelZoomsXOnlyInsideThePlotArea) {
    const double c = plot.xAxis->pixelToCoord(inside(0.25).x());
    wheel(inside(0.25), 120);
    EXPECT_NEAR(x().width(), 9 / 1.2, 1e-9);
    // The point under the pointer stays where it was.
    EXPECT_NEAR(plot.xAxis->pixelToCoord(inside(0.25).x()), c, 1e-9);
    EXPECT_EQ(nav->mode(), zoom_mode::zoom);
    wheel(inside(0.5), 240, Qt::ShiftModifier);
    // 240 is two steps, hence 1.2 × 1.2 = 1.44 on top of the first zoom.
    EXPECT_NEAR(x().width(), 9 / 1.2 / 1.44, 1e-9);
    EXPECT_DOUBLE_EQ(plot.yAxis->range().lower, 0);  // Shift: y not applied
    EXPECT_DOUBLE_EQ(plot.yAxis->range().upper, 120);
    const axis_span before = x();
    const QRect r = plot.axisRect()->rect();
    wheel(QPointF(r.left() - 20, r.center().y()), 120);
    EXPECT_EQ(x(), before);
}

TEST_F(TouchNavWidget, DoubleTapFitsAllInsteadOfPanning) {
    nav->zoom_x(4.5, 3);
    plot.yAxis->setRange(0, 120);
    mouse(QEvent::MouseButtonPress, inside(0.5));
    mouse(QEvent::MouseButtonRelease, inside(0.5), Qt::NoButton);
    now += 700;  // too late: a new first tap
    mouse(QEvent::MouseButtonPress, inside(0.5));
    mouse(QEvent::MouseButtonRelease, inside(0.5), Qt::NoButton);
    EXPECT_EQ(nav->mode(), zoom_mode::zoom);
    now += 500;
    const QPointF second = inside(0.5) + QPointF(10, 0);
    mouse(QEvent::MouseButtonPress, second);
    // Checked directly because the x range could not show it: with all data in view, a pan would
    // be clamped back to 0 ... 9.
    EXPECT_FALSE(nav->panning());
    mouse(QEvent::MouseMove, inside(0.9));  // no pan after the double tap
    mouse(QEvent::MouseButtonRelease, second, Qt::NoButton);
    EXPECT_EQ(nav->mode(), zoom_mode::fit_all);
    EXPECT_EQ(x(), (axis_span{0, 9}));
    EXPECT_DOUBLE_EQ(plot.yAxis->range().lower, 95);
}

TEST_F(TouchNavWidget, SystemDoubleClickFitsAll) {
    nav->zoom_x(4.5, 3);
    mouse(QEvent::MouseButtonPress, inside(0.3));
    mouse(QEvent::MouseButtonRelease, inside(0.3), Qt::NoButton);
    now += 5000;  // the tap clock alone would not see a double tap
    // Qt sends this event in place of the second press, so the navigation has to handle it as well
    // as ordinary presses.
    mouse(QEvent::MouseButtonDblClick, inside(0.3));
    mouse(QEvent::MouseButtonRelease, inside(0.3), Qt::NoButton);
    EXPECT_EQ(nav->mode(), zoom_mode::fit_all);
    EXPECT_EQ(x(), (axis_span{0, 9}));
}

TEST_F(TouchNavWidget, MovingHeadFitAllAndImageExtents) {
    QCustomPlot head;
    head.resize(600, 400);
    auto* g = head.addGraph();
    for (int a = 0; a <= 45; a += 5) g->addData(a, 10 + a);
    touch_nav* hn = enable_touch_nav(&head, touch_nav_kind::moving_head);
    hn->fit_all();
    EXPECT_EQ((axis_span{head.xAxis->range().lower, head.xAxis->range().upper}), (axis_span{-90, 90}));
    // The highest point is 10 + 45 = 55.
    EXPECT_DOUBLE_EQ(head.yAxis->range().upper, 1.05 * 55);
    auto* map = new QCPColorMap(head.xAxis, head.yAxis);
    map->data()->setSize(4, 4);
    // The map reaches beyond the graph's 0 ... 45 and 10 ... 55 on all sides, so the joint bounds
    // equal the map's extent. The plot owns the map once it is created on its axes.
    map->data()->setRange(QCPRange(-100, 120), QCPRange(-5, 80));
    EXPECT_EQ(hn->data_bounds(), (plot_view{{-100, 120}, {-5, 80}}));
}

TEST(TouchNavImages, ThreeDistinctImages) {
    const QImage a = draw_zoom_minus_icon(30), b = draw_zoom_plus_icon(30), c = draw_zoom_all_icon(30);
    EXPECT_EQ(a.size(), QSize(30, 30));
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // The blank image takes the icon's format so that the comparison turns on the pixels and not
    // on differing formats.
    QImage empty(30, 30, a.format());
    empty.fill(Qt::transparent);
    EXPECT_NE(a, empty);
}

}  // namespace
}  // namespace station::gui
