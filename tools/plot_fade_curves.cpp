// Draws the four fade curves as an SVG picture from the tool's own gain
// function, so the picture in the documentation cannot drift from the code.
//
//   plot_fade_curves [PATH]    (standard output when no PATH is given)
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "extract/fade_gain.h"

namespace {

constexpr int k_width = 720;
constexpr int k_height = 300;
constexpr int k_margin = 40;
constexpr int k_panel_width = (k_width - 3 * k_margin) / 2;
constexpr int k_panel_height = k_height - 2 * k_margin;
constexpr int k_points = 200;
// A one-second fade: the curves have the same shape at every length.
constexpr int32_t k_span_frames = 44'100;

struct Curve {
  kelbo::FadeCurve curve;
  const char* label;
  const char* colour;
};
constexpr std::array<Curve, 4> k_curves = {{
    {kelbo::FadeCurve::exponential, "p0 exponential", "#1f77b4"},
    {kelbo::FadeCurve::linear, "p1 linear", "#ff7f0e"},
    {kelbo::FadeCurve::mixed, "p2 mixed", "#2ca02c"},
    {kelbo::FadeCurve::raised_cosine, "p3 raised cosine", "#d62728"},
}};

// One panel: gain on a linear scale (left) or in dB down to -60 (right).
std::string panel(int left, bool decibels) {
  std::string svg;
  char text[256];
  std::snprintf(text, sizeof text,
                "<rect x='%d' y='%d' width='%d' height='%d' fill='none' "
                "stroke='#999'/>\n<text x='%d' y='%d'>%s</text>\n",
                left, k_margin, k_panel_width, k_panel_height, left, k_margin - 8,
                decibels ? "gain in dB (0 to -60) over the fade" : "gain (1 to 0) over the fade");
  svg += text;
  for (const Curve& c : k_curves) {
    svg += "<polyline fill='none' stroke-width='2' stroke='" + std::string(c.colour) + "' points='";
    for (int i = 0; i <= k_points; ++i) {
      const int32_t frame = i == k_points ? k_span_frames - 1 : i * k_span_frames / k_points;
      const double gain = kelbo::fade_gain(c.curve, frame, k_span_frames);
      const double level = decibels ? std::max(20.0 * std::log10(gain), -60.0) / -60.0 : 1 - gain;
      std::snprintf(text, sizeof text, "%.1f,%.1f ", left + k_panel_width * i / double{k_points},
                    k_margin + k_panel_height * level);
      svg += text;
    }
    svg += "'/>\n";
  }
  return svg;
}

}  // namespace

int main(int argc, char** argv) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(k_width) +
                    "' height='" + std::to_string(k_height) +
                    "' font-family='sans-serif' font-size='12'>\n";
  svg += panel(k_margin, false);
  svg += panel(2 * k_margin + k_panel_width, true);
  for (std::size_t i = 0; i < k_curves.size(); ++i) {
    const int x = k_margin + static_cast<int>(i) * 170;
    svg += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(k_height - 22) +
           "' width='12' height='12' fill='" + k_curves[i].colour + "'/><text x='" +
           std::to_string(x + 16) + "' y='" + std::to_string(k_height - 12) + "'>" +
           k_curves[i].label + "</text>\n";
  }
  svg += "</svg>\n";

  std::FILE* out = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
  if (out == nullptr || std::fwrite(svg.data(), 1, svg.size(), out) != svg.size() ||
      (out != stdout && std::fclose(out) != 0)) {
    std::fprintf(stderr, "plot_fade_curves: cannot write the picture\n");
    return 1;
  }
  return 0;
}
