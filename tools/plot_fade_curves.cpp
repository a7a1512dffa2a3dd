// Draws the four fade curves as an SVG picture from the tool's own gain
// function, so the picture in the documentation cannot drift from the code:
// the gain on a linear scale (left) and in dB (right), over the fade's time.
//
//   plot_fade_curves [PATH]    (standard output when no PATH is given)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/fade/fade_gain.h"

namespace {

// Picture layout in SVG pixels: a legend row, then two panels side by side,
// each with room on its left for tick labels and the rotated axis title, and
// below it for the time ticks and title.
constexpr int k_width_px = 760;
constexpr int k_height_px = 390;
constexpr int k_panel_top_px = 56;
constexpr int k_panel_width_px = 290;
constexpr int k_panel_height_px = 260;
constexpr int k_left_panel_x_px = 70;
constexpr int k_right_panel_x_px = 440;
static_assert(k_left_panel_x_px + k_panel_width_px < k_right_panel_x_px - 60,
              "room for the right panel's tick labels and title");
static_assert(k_right_panel_x_px + k_panel_width_px < k_width_px - 20, "right margin");
static_assert(k_panel_top_px + k_panel_height_px + 60 < k_height_px, "room for the time axis");

// Points per curve; the curves are smooth, 200 segments show no corners.
constexpr int k_points = 200;
// A one-second fade: the curves have the same shape at every length.
constexpr int32_t k_span_frames = 44'100;
// The dB panel reaches down to -60 dB, where the exponential curve ends.
constexpr double k_floor_db = -60.0;

struct Curve {
  kelbo::FadeCurve curve;
  const char* name;
  const char* label;
  const char* colour;
};
constexpr std::array<Curve, 4> k_curves = {{
    {kelbo::FadeCurve::exponential, "p0", "p0 exponential", "#1f77b4"},
    {kelbo::FadeCurve::linear, "p1", "p1 linear", "#ff7f0e"},
    {kelbo::FadeCurve::mixed, "p2", "p2 mixed", "#2ca02c"},
    {kelbo::FadeCurve::raised_cosine, "p3", "p3 raised cosine", "#d62728"},
}};

// printf into a std::string, for one SVG element at a time.
template <typename... Arguments>
std::string format(const char* pattern, Arguments... arguments) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, arguments...);
  return text;
}

// Frame i of the k_points + 1 points along the span; the last point is the
// span's last frame.
int32_t point_frame(int i) {
  return i == k_points ? k_span_frames - 1 : i * k_span_frames / k_points;
}

double decibels(double gain) { return 20.0 * std::log10(gain); }

// One panel. `decibels_scale` picks the dB axis (0 down to k_floor_db, lower
// values drawn on the floor) over the linear one (1 down to 0). `level`
// maps a gain to 0 (top) .. 1 (bottom).
std::string panel(int left_px, bool decibels_scale) {
  const auto level = [decibels_scale](double gain) {
    return decibels_scale ? std::max(decibels(gain), k_floor_db) / k_floor_db : 1.0 - gain;
  };
  const int bottom_px = k_panel_top_px + k_panel_height_px;
  std::string svg;

  // Horizontal gridlines with their gain labels.
  constexpr int k_gain_ticks = 4;
  constexpr int k_db_ticks = 6;  // every 10 dB
  const int ticks = decibels_scale ? k_db_ticks : k_gain_ticks;
  for (int t = 0; t <= ticks; ++t) {
    const double fraction = t / static_cast<double>(ticks);
    const double y_px = k_panel_top_px + k_panel_height_px * fraction;
    svg += format("<line x1='%d' y1='%.1f' x2='%d' y2='%.1f' stroke='#ddd'/>\n", left_px, y_px,
                  left_px + k_panel_width_px, y_px);
    const std::string label = decibels_scale
                                  ? format("%d", static_cast<int>(k_floor_db) * t / ticks)
                                  : format("%.2f", 1.0 - fraction);
    svg += format("<line x1='%d' y1='%.1f' x2='%d' y2='%.1f' stroke='#666'/>\n", left_px - 4, y_px,
                  left_px, y_px);
    svg += format("<text x='%d' y='%.1f' text-anchor='end'>%s</text>\n", left_px - 7, y_px + 4,
                  label.c_str());
  }
  // Vertical gridlines with the time labels.
  constexpr int k_time_ticks = 4;
  for (int t = 0; t <= k_time_ticks; ++t) {
    const double x_px = left_px + k_panel_width_px * t / double{k_time_ticks};
    svg += format("<line x1='%.1f' y1='%d' x2='%.1f' y2='%d' stroke='#ddd'/>\n", x_px,
                  k_panel_top_px, x_px, bottom_px);
    svg += format("<line x1='%.1f' y1='%d' x2='%.1f' y2='%d' stroke='#666'/>\n", x_px, bottom_px,
                  x_px, bottom_px + 4);
    svg += format("<text x='%.1f' y='%d' text-anchor='middle'>%g</text>\n", x_px, bottom_px + 17,
                  t / double{k_time_ticks});
  }
  svg += format("<rect x='%d' y='%d' width='%d' height='%d' fill='none' stroke='#666'/>\n", left_px,
                k_panel_top_px, k_panel_width_px, k_panel_height_px);
  svg += format("<text x='%d' y='%d' text-anchor='middle'>time, as a fraction of the fade</text>\n",
                left_px + k_panel_width_px / 2, bottom_px + 34);
  const int title_x_px = left_px - 44;
  const int title_y_px = k_panel_top_px + k_panel_height_px / 2;
  svg +=
      format("<text x='%d' y='%d' text-anchor='middle' transform='rotate(-90 %d %d)'>%s</text>\n",
             title_x_px, title_y_px, title_x_px, title_y_px, decibels_scale ? "gain (dB)" : "gain");

  for (const Curve& c : k_curves) {
    svg += format("<polyline fill='none' stroke-width='2' stroke='%s' points='", c.colour);
    for (int i = 0; i <= k_points; ++i) {
      const double gain = kelbo::fade_gain(c.curve, point_frame(i), k_span_frames);
      svg += format("%.1f,%.1f ", left_px + k_panel_width_px * i / double{k_points},
                    k_panel_top_px + k_panel_height_px * level(gain));
    }
    svg.back() = '\'';
    svg += "/>\n";
  }
  return svg;
}

// Where the dB panel cuts curves off: which curves fall below its floor, and
// the earliest time (as a fraction of the fade) one of them does.
std::string floor_note() {
  std::vector<const char*> clipped;
  double earliest = 1.0;
  for (const Curve& c : k_curves) {
    for (int32_t frame = 0; frame < k_span_frames; ++frame) {
      if (decibels(kelbo::fade_gain(c.curve, frame, k_span_frames)) < k_floor_db) {
        clipped.push_back(c.name);
        earliest = std::min(earliest, frame / double{k_span_frames});
        break;
      }
    }
  }
  if (clipped.empty()) {
    return "";
  }
  std::string names = clipped.front();
  for (std::size_t i = 1; i < clipped.size(); ++i) {
    names += std::string(i + 1 == clipped.size() ? " and " : ", ") + clipped[i];
  }
  // The note sits in the empty lower left of the dB panel, below the
  // exponential curve's straight line, with an arrow to the corner where the
  // curves are cut off.
  const int x_px = k_right_panel_x_px + 10;
  const int y_px = k_panel_top_px + k_panel_height_px - 48;
  constexpr int k_line_px = 14;
  std::string svg = "<g font-size='11' fill='#444'>\n";
  svg += format("<text x='%d' y='%d'>%s drop below %.0f dB</text>\n", x_px, y_px, names.c_str(),
                k_floor_db);
  svg += format("<text x='%d' y='%d'>in the last %.0f%% of the fade; there</text>\n", x_px,
                y_px + k_line_px, 100.0 * (1.0 - earliest));
  svg += format("<text x='%d' y='%d'>they are drawn on the bottom edge</text>\n", x_px,
                y_px + 2 * k_line_px);
  svg += "</g>\n";
  svg += format("<line x1='%d' y1='%d' x2='%d' y2='%d' stroke='#444' marker-end='url(#arrow)'/>\n",
                x_px + 203, y_px + 2 * k_line_px - 4, k_right_panel_x_px + k_panel_width_px - 8,
                k_panel_top_px + k_panel_height_px - 4);
  return svg;
}

// One legend for both panels, centred above them.
std::string legend() {
  constexpr int k_entry_width_px = 150;
  constexpr int k_count = static_cast<int>(k_curves.size());
  const int left_px = (k_width_px - k_count * k_entry_width_px) / 2;
  std::string svg =
      format("<rect x='%d' y='10' width='%d' height='26' fill='none' stroke='#bbb'/>\n",
             left_px - 8, k_count * k_entry_width_px);
  for (int i = 0; i < k_count; ++i) {
    const Curve& c = k_curves[static_cast<std::size_t>(i)];
    const int x_px = left_px + i * k_entry_width_px;
    svg += format("<line x1='%d' y1='23' x2='%d' y2='23' stroke='%s' stroke-width='3'/>", x_px,
                  x_px + 22, c.colour);
    svg += format("<text x='%d' y='27'>%s</text>\n", x_px + 28, c.label);
  }
  return svg;
}

}  // namespace

int main(int argc, char** argv) {
  std::string svg = format(
      "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' font-family='sans-serif' "
      "font-size='12'>\n",
      k_width_px, k_height_px);
  svg += format("<rect width='%d' height='%d' fill='white'/>\n", k_width_px, k_height_px);
  svg +=
      "<defs><marker id='arrow' viewBox='0 0 10 10' refX='10' refY='5' markerWidth='6' "
      "markerHeight='6' orient='auto'><path d='M0,0 L10,5 L0,10 z' fill='#444'/></marker></defs>\n";
  svg += legend();
  svg += panel(k_left_panel_x_px, false);
  svg += panel(k_right_panel_x_px, true);
  svg += floor_note();
  svg += "</svg>\n";

  std::FILE* out = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
  if (out == nullptr || std::fwrite(svg.data(), 1, svg.size(), out) != svg.size() ||
      (out != stdout && std::fclose(out) != 0)) {
    std::fprintf(stderr, "plot_fade_curves: cannot write the picture\n");
    return 1;
  }
  return 0;
}
