// Seeks in a FLAC file with GStreamer as a player does (an accurate, flushing
// seek in time on filesrc ! flacparse ! flacdec) and writes the audio from
// there: 16-bit stereo frames, little-endian, as in a WAV file.
//
//   flac_gst_seek FILE OUTPUT FIRST_FRAME FRAMES
//
// FIRST_FRAME should be a multiple of 441 (10 ms at 44.1 kHz), whose time in
// nanoseconds is exact. Writes at most FRAMES frames (fewer where the stream
// ends first); exits 1 on any error, with a message.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

int fail(const char* message) {
  std::fprintf(stderr, "flac_gst_seek: %s\n", message);
  return 1;
}

struct PipelineDeleter {
  void operator()(GstElement* pipeline) const {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: flac_gst_seek FILE OUTPUT FIRST_FRAME FRAMES\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  const auto first_frame = static_cast<uint64_t>(std::stoull(argv[3]));
  const auto wanted_frames = static_cast<uint64_t>(std::stoull(argv[4]));

  const std::string description = std::string("filesrc location=\"") + argv[1] +
                                  "\" ! flacparse ! flacdec ! audio/x-raw,format=S16LE ! "
                                  "appsink name=sink sync=false";
  GError* error = nullptr;
  const std::unique_ptr<GstElement, PipelineDeleter> pipeline(
      gst_parse_launch(description.c_str(), &error));
  if (!pipeline || error != nullptr) {
    return fail(error != nullptr ? error->message : "no pipeline");
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink");
  // Seek once the pipeline has prerolled, as a player does.
  gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
  if (gst_element_get_state(pipeline.get(), nullptr, nullptr, GST_CLOCK_TIME_NONE) ==
      GST_STATE_CHANGE_FAILURE) {
    return fail("the pipeline does not start");
  }
  const auto position =
      static_cast<gint64>(gst_util_uint64_scale_int(first_frame, GST_SECOND, 44'100));
  if (gst_element_seek_simple(
          pipeline.get(), GST_FORMAT_TIME,
          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
          position) == FALSE) {
    return fail("the seek is refused");
  }
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    return fail("cannot create the output");
  }
  uint64_t written = 0;
  while (written < wanted_frames) {
    // Nothing at the end of the stream.
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) {
      break;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ) == FALSE) {
      gst_sample_unref(sample);
      return fail("cannot read a buffer");
    }
    const uint64_t frames = std::min<uint64_t>(map.size / 4, wanted_frames - written);
    std::fwrite(map.data, 4, frames, out);
    written += frames;
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  gst_object_unref(sink);
  return std::fclose(out) == 0 ? 0 : fail("cannot write the output");
}
