#include "cli/extract_track.h"

#include <array>

#include "extract/formats/formats.h"
#include "extract/formats/wav/wav_endless.h"
#include "extract/render.h"
#include "extract/tags/picture.h"
#include "platform/outputs.h"
#include "platform/path_text.h"
#include "platform/pending_output.h"

namespace kelbo::cli {
namespace {

namespace fs = std::filesystem;
using platform::DescriptorOutput;
using platform::FileOutput;
using platform::PendingOutput;
using platform::Replace;
using platform::SpooledOutput;

constexpr int k_standard_output = 1;

CopyResult render_into(const RunContext& context, const TrackPlan& track, AudioSink& sink,
                       WorkerTools& tools) {
  return render_track(track, context.archive, sink,
                      {tools.scratch, context.stop, context.frames_done});
}

// The endless stream ends when its reader goes away: that is how it is meant
// to end, so a broken pipe is no failure of it.
TrackReport stream_endless(const RunContext& context, const TrackPlan& track, WorkerTools& tools) {
  DescriptorOutput output(k_standard_output, tools.copier, context.archive_file);
  CopyResult streamed = stream_endless_wav(track.track_index, context.archive, output,
                                           {tools.scratch, context.stop, context.frames_done});
  if (streamed.status.failure == Failure::write && streamed.status.code == std::errc::broken_pipe) {
    streamed.status = {};
  }
  return {streamed.status, streamed.missing_bytes};
}

// Standard output cannot be taken back: what was written stays written. A
// format that must revisit its first bytes (FLAC's sizes and checksum are
// known only at the end) is spooled and then sent.
TrackReport stream_track(const RunContext& context, const TrackPlan& track,
                         const EncoderSettings& encoder, WorkerTools& tools) {
  if (context.endless) {
    return stream_endless(context, track, tools);
  }
  if (!context.sinks.needs_seekable_output()) {
    DescriptorOutput output(k_standard_output, tools.copier, context.archive_file);
    const CopyResult rendered =
        render_into(context, track, *context.sinks.make_stream_sink(output, encoder), tools);
    return {.status = rendered.status,
            .missing_bytes = rendered.missing_bytes,
            .sent_bytes = output.sent_bytes()};
  }
  SpooledOutput output(tools.copier, context.archive_file);
  if (Status status = output.open(); !status.ok()) {
    return {.status = status, .scratch_directory = output.directory()};
  }
  const CopyResult rendered =
      render_into(context, track, *context.sinks.make_sink(output, encoder), tools);
  if (!rendered.status.ok()) {
    // Writing failed in the scratch file, not on standard output.
    return {.status = rendered.status,
            .missing_bytes = rendered.missing_bytes,
            .scratch_directory =
                rendered.status.failure == Failure::write ? output.directory() : fs::path()};
  }
  int64_t sent_bytes = 0;
  const Status sent = output.send_to(k_standard_output, tools.scratch, sent_bytes);
  return {.status = sent, .missing_bytes = rendered.missing_bytes, .sent_bytes = sent_bytes};
}

// Whether the output is written by the format's file sink: a file, or a
// stream spooled through a scratch file for a format that must revisit its
// first bytes.
bool writes_file_sink(const RunContext& context) {
  return context.output_path != k_standard_output_path || context.sinks.needs_seekable_output();
}

// One file of track `index`: the whole track, or its intro or loop.
// `output_ready` (where set) is called once the output is open and its room
// reserved, or that has failed.
TrackReport write_part(const RunContext& context, int index, PlanPart part, WorkerTools& tools,
                       const std::function<void()>& output_ready) {
  RenderSettings settings = context.selection.render;
  settings.part = part;
  const TrackPlan track = plan_track(index, settings);
  std::optional<GainComments> gains;
  EncoderSettings encoder;
  if (Status status = output_encoder(context.extras, context.format, track,
                                     writes_file_sink(context), gains, encoder);
      !status.ok()) {
    return {status};
  }
  if (context.output_path == k_standard_output_path) {
    if (output_ready) {
      output_ready();
    }
    return stream_track(context, track, encoder, tools);
  }

  const FormatInfo& format = format_info(context.format);
  // --output names its file by a path; the tracks' own names are made in
  // the output folder.
  const bool named_by_path = !context.output_path.empty() || context.folder == nullptr;
  PendingOutput output(named_by_path ? platform::Directory::current() : *context.folder,
                       named_by_path
                           ? output_path(context, index, part)
                           : std::filesystem::path(output_name(index, context.format, part)));
  if (context.archive_identity) {
    output.never_replace(*context.archive_identity);
  }
  Status opened = output.open();
  int64_t room_needed = 0;
  if (const std::optional<int64_t> file_bytes = format.file_bytes(track);
      opened.ok() && file_bytes) {
    opened = output.reserve(*file_bytes);
    room_needed = opened.ok() ? 0 : *file_bytes;
  }
  if (output_ready) {
    output_ready();
  }
  if (!opened.ok()) {
    TrackReport report{opened};
    report.room_needed = room_needed;
    return report;
  }
  FileOutput bytes(output.descriptor(), tools.copier, context.archive_file);
  const CopyResult rendered =
      render_into(context, track, *context.sinks.make_sink(bytes, encoder), tools);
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

}  // namespace

std::filesystem::path output_path(const RunContext& context, int index, PlanPart part) {
  if (!context.output_path.empty()) {
    return platform::path_from_text(context.output_path);
  }
  return context.output_dir / output_name(index, context.format, part);
}

TrackReport extract_part(const RunContext& context, int index, PlanPart part, WorkerTools& tools,
                         const std::function<void()>& output_ready) {
  TrackReport report = write_part(context, index, part, tools, output_ready);
  report.part = part;
  return report;
}

}  // namespace kelbo::cli
