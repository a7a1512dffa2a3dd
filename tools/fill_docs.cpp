// Fills the manual page and the bash completion with what the format table
// and the table of long options say, so that neither names a format or an
// option the tool does not have, nor leaves one out: each {{key}} of the
// template becomes the text below, the rest is copied as it is.
//
//   fill_docs TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "extract/formats/formats.h"
#include "extract/plan/track_table.h"

namespace {

using kelbo::FormatInfo;

bool every(const FormatInfo& /*format*/) { return true; }
std::string title(const FormatInfo& format) { return std::string(format.title); }

// The titles of the formats that `keep` keeps: "FLAC, Ogg Vorbis and Opus".
std::string titles(const std::function<bool(const FormatInfo&)>& keep) {
  return kelbo::cli::joined_formats(keep, title, " and ");
}

// `text` with roff's minus signs: "-" is a hyphen to troff, "\-" the
// character a command line needs.
std::string roff(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '-') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

const FormatInfo& default_format() { return kelbo::format_info(kelbo::OutputFormat::wav); }

// The manual's sentence on the other formats' file names: "(or, with
// --format=flac, ogg or opus, vesk_01.flac to vesk_07.flac, .ogg or .opus)".
std::string other_formats() {
  std::vector<std::string> names;
  std::vector<std::string> extensions;
  for (const FormatInfo& format : kelbo::output_formats()) {
    if (format.id == default_format().id) {
      continue;
    }
    if (names.empty()) {
      names.push_back(R"(\fB\-\-format=)" + std::string(format.name) + "\\fR");
      extensions.push_back("\\fI" + kelbo::output_file_name(0, format) + "\\fR\nto \\fI" +
                           kelbo::output_file_name(kelbo::k_track_count - 1, format) + "\\fR");
    } else {
      names.push_back("\\fB" + std::string(format.name) + "\\fR");
      extensions.push_back("\\fI." + std::string(format.extension) + "\\fR");
    }
  }
  if (names.empty()) {
    return {};
  }
  return "(or, with " + kelbo::cli::joined_words(names, " or ") + ", " +
         kelbo::cli::joined_words(extensions, " or ") + ")";
}

// The manual's entry of each format's encoder setting.
std::string setting_entries() {
  std::string text;
  for (const FormatInfo& format : kelbo::output_formats()) {
    if (format.setting == nullptr) {
      continue;
    }
    const kelbo::EncoderSetting& setting = *format.setting;
    text += ".TP\n.BI " + roff(setting.option) + "= " + std::string(setting.value_name) +
            "\nWith \\fB\\-\\-format=" + std::string(format.name) +
            "\\fR: " + std::string(setting.what) + ", a whole number from " +
            roff(std::to_string(setting.min)) + " to " + roff(std::to_string(setting.max)) +
            (setting.mode.empty() ? "" : ", ") + std::string(setting.mode) + " (default " +
            std::to_string(setting.default_value) + ").\n";
  }
  return text;
}

// The formats whose user tags are fields of their own, each with its keys:
// "WAV's INFO chunk holds TITLE, ARTIST, ALBUM, DATE, GENRE and COMMENT".
std::string tag_fields() {
  return kelbo::cli::joined_formats(
      [](const FormatInfo& format) { return format.tag_fields != nullptr; },
      [](const FormatInfo& format) {
        std::vector<std::string> keys(format.tag_fields->keys.begin(),
                                      format.tag_fields->keys.end());
        return std::string(format.tag_fields->place) + " holds " +
               kelbo::cli::joined_words(keys, " and ");
      },
      "; ");
}

// The long options as the completion offers them, a value's with "=".
std::string completion_options() {
  std::string text;
  for (const kelbo::cli::LongOptionRow& row : kelbo::cli::long_options()) {
    text += (text.empty() ? "" : " ") + std::string(row.name) + (row.takes_value() ? "=" : "");
    if (!row.short_name.empty()) {
      text += " " + std::string(row.short_name);
    }
  }
  return text;
}

// The options that take a value, as a case pattern: "--archive | --output-dir | ...".
std::string value_options_pattern() {
  std::string text;
  for (const kelbo::cli::LongOptionRow& row : kelbo::cli::long_options()) {
    if (row.takes_value()) {
      text += (text.empty() ? "" : " | ") + std::string(row.name);
    }
  }
  return text;
}

std::map<std::string, std::string, std::less<>> fills() {
  return {
      {"titles", kelbo::cli::joined_formats(every, title, " or ")},
      {"names", kelbo::cli::joined_formats(
                    every,
                    [](const FormatInfo& format) {
                      std::string name = "\\fB" + std::string(format.name) + "\\fR";
                      return format.id == default_format().id ? name + " (the default)" : name;
                    },
                    " or ")},
      {"quoted-names",
       kelbo::cli::joined_formats(
           every, [](const FormatInfo& format) { return "\"" + std::string(format.name) + "\""; },
           " or ")},
      {"extensions", kelbo::cli::joined_formats(
                         every,
                         [](const FormatInfo& format) {
                           return "\\fI." + std::string(format.extension) + "\\fR";
                         },
                         ", ")},
      {"other-formats", other_formats()},
      {"settings", setting_entries()},
      {"loop-tag-titles",
       titles([](const FormatInfo& f) { return f.loop == kelbo::LoopDescription::loop_tags; })},
      {"sampler-chunk-titles",
       titles([](const FormatInfo& f) { return f.loop == kelbo::LoopDescription::sampler_chunk; })},
      {"comment-titles", titles([](const FormatInfo& f) { return f.tag_fields == nullptr; })},
      {"tag-fields", tag_fields()},
      {"replay-gain-titles",
       titles([](const FormatInfo& f) { return f.gain_tags == kelbo::GainTags::replay_gain; })},
      {"r128-titles",
       titles([](const FormatInfo& f) { return f.gain_tags == kelbo::GainTags::r128; })},
      {"no-gain-titles",
       titles([](const FormatInfo& f) { return f.gain_tags == kelbo::GainTags::none; })},
      {"picture-block-titles",
       titles([](const FormatInfo& f) { return f.cover_art == kelbo::CoverArt::picture_block; })},
      {"picture-comment-titles",
       titles([](const FormatInfo& f) { return f.cover_art == kelbo::CoverArt::comment; })},
      {"no-picture-titles",
       titles([](const FormatInfo& f) { return f.cover_art == kelbo::CoverArt::none; })},
      {"unknown-size-titles", titles([](const FormatInfo& f) {
         return !f.file_bytes(kelbo::plan_track(0, kelbo::RenderSettings{})).has_value();
       })},
      {"spooled-titles",
       titles([](const FormatInfo& f) { return f.sinks.needs_seekable_output(); })},
      {"endless-titles", titles([](const FormatInfo& f) { return f.streams_endless; })},
      {"completion-options", completion_options()},
      {"completion-formats",
       [] {
         std::string names;
         for (const FormatInfo& format : kelbo::output_formats()) {
           names += (names.empty() ? "" : " ") + std::string(format.name);
         }
         return names;
       }()},
      {"value-options", value_options_pattern()},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fill_docs TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "fill_docs: cannot read " << argv[1] << "\n";
    return 1;
  }
  const auto table = fills();
  const std::string source = text.str();
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = source.find("{{", at);
    if (open == std::string::npos) {
      out.append(source, at);
      break;
    }
    const std::size_t close = source.find("}}", open);
    const auto fill = close == std::string::npos
                          ? table.end()
                          : table.find(std::string_view(source).substr(open + 2, close - open - 2));
    if (fill == table.end()) {
      std::cerr << "fill_docs: " << argv[1] << " has an unknown key at byte " << open << "\n";
      return 1;
    }
    out.append(source, at, open - at);
    out += fill->second;
    at = close + 2;
  }
  std::ofstream file(argv[2], std::ios::binary);
  file << out;
  file.close();
  if (!file) {
    std::cerr << "fill_docs: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
