#include "cli/extract_track.h"

#include "extract/formats.h"
#include "extract/render.h"
#include "platform/outputs.h"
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
  return render_track(track, context.archive, sink, {tools.scratch, context.stop});
}

// Standard output cannot be taken back: what was written stays written. A
// format that must revisit its first bytes (FLAC's sizes and checksum are
// known only at the end) is spooled and then sent.
TrackReport stream_track(const RunContext& context, const TrackPlan& track, WorkerTools& tools) {
  const FormatInfo& format = format_info(context.format);
  if (!format.needs_seekable_output()) {
    DescriptorOutput output(k_standard_output, tools.copier, context.archive_file);
    const CopyResult rendered =
        render_into(context, track, *format.make_stream_sink(output), tools);
    return {.status = rendered.status,
            .missing_bytes = rendered.missing_bytes,
            .sent_bytes = output.sent_bytes()};
  }
  SpooledOutput output(tools.copier, context.archive_file);
  if (Status status = output.open(); !status.ok()) {
    return {.status = status, .scratch_directory = output.directory()};
  }
  const CopyResult rendered = render_into(context, track, *format.make_sink(output), tools);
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

}  // namespace

std::string output_name(int index, OutputFormat format) {
  return output_file_name(index, format_info(format));
}

std::filesystem::path output_path(const RunContext& context, int index) {
  if (!context.output_path.empty()) {
    return context.output_path;
  }
  return context.output_dir / output_name(index, context.format);
}

TrackReport extract_track(const RunContext& context, int index, WorkerTools& tools,
                          const std::function<void()>& output_ready) {
  const TrackPlan track = plan_track(index, context.selection.render);
  if (context.output_path == k_standard_output_path) {
    return stream_track(context, track, tools);
  }

  const FormatInfo& format = format_info(context.format);
  PendingOutput output(output_path(context, index));
  if (context.archive_identity) {
    output.never_replace(*context.archive_identity);
  }
  Status opened = output.open();
  if (const std::optional<int64_t> file_bytes = format.file_bytes(track);
      opened.ok() && file_bytes) {
    opened = output.reserve(*file_bytes);
  }
  if (output_ready) {
    output_ready();
  }
  if (!opened.ok()) {
    return {opened};
  }
  FileOutput bytes(output.descriptor(), tools.copier, context.archive_file);
  const CopyResult rendered = render_into(context, track, *format.make_sink(bytes), tools);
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
