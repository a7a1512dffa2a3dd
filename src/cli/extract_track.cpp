#include "cli/extract_track.h"

#include "extract/flac/flac_sink.h"
#include "extract/render.h"
#include "extract/track_table.h"
#include "extract/wav_sink.h"
#include "platform/outputs.h"
#include "platform/pending_output.h"

namespace kelbo::cli {
namespace {

using platform::DescriptorOutput;
using platform::FileOutput;
using platform::PendingOutput;
using platform::Replace;
using platform::SpooledOutput;

constexpr int k_standard_output = 1;

std::unique_ptr<AudioSink> make_sink(OutputFormat format, SeekableOutput& output) {
  switch (format) {
    case OutputFormat::wav:
      return make_wav_sink(output);
    case OutputFormat::flac:
      return make_flac_sink(output);
  }
  return nullptr;
}

CopyResult render_into(const RunContext& context, const TrackPlan& track, AudioSink& sink,
                       WorkerTools& tools) {
  return render_track(track, context.archive, sink, {tools.scratch, context.stop});
}

// Standard output cannot be taken back: what was written stays written. A
// FLAC stream is spooled first, because its first bytes (the stream's
// checksum and sizes) are known only at the end.
TrackReport stream_track(const RunContext& context, const TrackPlan& track, WorkerTools& tools) {
  CopyResult rendered;
  if (context.format == OutputFormat::wav) {
    DescriptorOutput output(k_standard_output, tools.copier, context.archive_file);
    rendered = render_into(context, track, *make_wav_sink(output), tools);
  } else {
    SpooledOutput output(tools.copier, context.archive_file);
    if (Status status = output.open(); !status.ok()) {
      return {status};
    }
    rendered = render_into(context, track, *make_sink(context.format, output), tools);
    if (rendered.status.ok()) {
      rendered.status = output.send_to(k_standard_output, tools.scratch);
    }
  }
  return {rendered.status, rendered.missing_bytes};
}

}  // namespace

std::string output_name(int index, OutputFormat format) {
  std::string name(k_output_names[static_cast<std::size_t>(index)]);
  if (format == OutputFormat::flac) {
    name.replace(name.size() - 3, 3, "flac");  // vesk_01.wav becomes vesk_01.flac
  }
  return name;
}

std::filesystem::path output_path(const RunContext& context, int index) {
  if (!context.output_path.empty()) {
    return context.output_path;
  }
  return context.output_dir / output_name(index, context.format);
}

TrackReport extract_track(const RunContext& context, int index, WorkerTools& tools) {
  const TrackPlan track = plan_track(index, context.selection.render);
  if (context.output_path == k_standard_output_path) {
    return stream_track(context, track, tools);
  }

  PendingOutput output(output_path(context, index));
  if (Status status = output.open(); !status.ok()) {
    return {status};
  }
  if (context.format == OutputFormat::wav) {
    output.reserve(track.wav_file_bytes);
  }
  FileOutput bytes(output.descriptor(), tools.copier, context.archive_file);
  const CopyResult rendered = render_into(context, track, *make_sink(context.format, bytes), tools);
  if (!rendered.status.ok()) {
    return {rendered.status, rendered.missing_bytes};
  }

  // A track the archive could not fully supply never replaces an earlier
  // file, which is likely the complete one.
  const Replace replace = rendered.missing_bytes > 0 ? Replace::never : Replace::existing;
  const Status committed = output.commit(replace);
  if (replace == Replace::never && committed.failure == Failure::replace &&
      committed.code == std::errc::file_exists) {
    return {{}, rendered.missing_bytes, true};
  }
  return {committed, rendered.missing_bytes};
}

}  // namespace kelbo::cli
