#include "cli/track_job.h"

#include <memory>

#include "cli/pending_output.h"
#include "cli/system_error.h"
#include "extract/flac/flac_sink.h"
#include "extract/render.h"
#include "extract/track_table.h"
#include "extract/wav_sink.h"

namespace kelbo::cli {
namespace {

using Outcome = TrackReport::Outcome;

std::unique_ptr<AudioSink> make_sink(OutputFormat format, ByteOutput& output) {
  switch (format) {
    case OutputFormat::wav:
      return make_wav_sink(output);
    case OutputFormat::flac:
      return make_flac_sink(output);
  }
  return nullptr;
}

TrackReport failed_render(const RenderStatus& status) {
  switch (status.error) {
    case RenderError::none:
      break;
    case RenderError::read_failed:
      return {Outcome::cannot_read, status.code};
    case RenderError::write_failed:
      // A write that a stop signal cut short (see write_all) is the stop.
      if (status.code == std::errc::interrupted) {
        return {Outcome::interrupted, {}};
      }
      return {Outcome::cannot_write, status.code};
    case RenderError::interrupted:
      return {Outcome::interrupted, {}};
  }
  return {};
}

CopyResult render_into(const RunPlan& plan, const TrackPlan& track, ByteOutput& output,
                       WorkerTools& tools) {
  const std::unique_ptr<AudioSink> sink = make_sink(plan.format, output);
  if (!sink) {
    return {RenderStatus::write_failure(std::make_error_code(std::errc::function_not_supported))};
  }
  return render_track(track, *plan.archive, *sink, {tools.scratch, plan.stop});
}

// Standard output cannot be taken back: what was written stays written. A
// FLAC stream is encoded into a scratch file first, because its first bytes
// (the stream's checksum and sizes) are known only at the end.
TrackReport stream_track(const RunPlan& plan, const TrackPlan& track, WorkerTools& tools) {
  constexpr int k_standard_output = 1;
  CopyResult rendered;
  if (plan.format == OutputFormat::wav) {
    DescriptorOutput output(k_standard_output, DescriptorOutput::Seekable::no, tools.copier,
                            plan.stop);
    rendered = render_into(plan, track, output, tools);
  } else {
    std::error_code error;
    const std::filesystem::path temporary_dir = std::filesystem::temp_directory_path(error);
    if (error) {
      return {Outcome::cannot_create, error};
    }
    FileHandle encoded;
    if (error = open_scratch_file(temporary_dir, encoded); error) {
      return {Outcome::cannot_create, error};
    }
    DescriptorOutput output(encoded.descriptor(), DescriptorOutput::Seekable::yes, tools.copier,
                            plan.stop);
    rendered = render_into(plan, track, output, tools);
    int64_t encoded_bytes = 0;
    if (rendered.status.ok()) {
      if (error = file_size(encoded.descriptor(), encoded_bytes); error) {
        return {Outcome::cannot_read, error};
      }
      const RangeCopier::Result copied = tools.copier.copy(
          encoded.descriptor(), 0, encoded_bytes, k_standard_output, tools.scratch, plan.stop);
      if (copied.write_error == std::errc::interrupted) {
        return {Outcome::interrupted, {}};
      }
      if (copied.read_error || copied.write_error || copied.copied_bytes != encoded_bytes) {
        return {Outcome::cannot_write, copied.write_error ? copied.write_error
                                       : copied.read_error
                                           ? copied.read_error
                                           : std::make_error_code(std::errc::io_error)};
      }
    }
  }
  if (!rendered.status.ok()) {
    return failed_render(rendered.status);
  }
  if (rendered.missing_bytes > 0) {
    return {Outcome::short_written, {}, rendered.missing_bytes};
  }
  return {};
}

}  // namespace

std::string output_name(int index, OutputFormat format) {
  std::string name(k_output_names[static_cast<std::size_t>(index)]);
  if (format == OutputFormat::flac) {
    name.replace(name.size() - 3, 3, "flac");  // vesk_01.wav becomes vesk_01.flac
  }
  return name;
}

std::filesystem::path output_path(const RunPlan& plan, int index) {
  if (!plan.output_path.empty()) {
    return plan.output_path;
  }
  return plan.output_dir / output_name(index, plan.format);
}

TrackReport extract_track(const RunPlan& plan, int index, WorkerTools& tools) {
  const TrackPlan track = plan_track(index, plan.selection.render);
  if (plan.output_path == k_standard_output_path) {
    return stream_track(plan, track, tools);
  }

  PendingOutput output(output_path(plan, index));
  if (const std::error_code error = output.open()) {
    // A directory (or a FIFO, a device) under the output name is found
    // before any work is done; it is the same failure as finding it when the
    // file is given its name.
    const bool taken = error == std::errc::is_a_directory || error == not_a_regular_file_error();
    return {taken ? Outcome::cannot_replace : Outcome::cannot_create, error};
  }
  if (plan.format == OutputFormat::wav) {
    output.reserve(track.wav_file_bytes);
  }
  DescriptorOutput bytes(output.descriptor(), DescriptorOutput::Seekable::yes, tools.copier,
                         plan.stop);
  const CopyResult rendered = render_into(plan, track, bytes, tools);
  if (!rendered.status.ok()) {
    return failed_render(rendered.status);
  }

  // A track the archive could not fully supply never replaces an earlier
  // file, which is likely the complete one.
  const Replace replace = rendered.missing_bytes > 0 ? Replace::never : Replace::existing;
  const PendingOutput::CommitResult committed = output.commit(replace);
  if (!committed.ok()) {
    if (replace == Replace::never && committed.error == std::errc::file_exists) {
      return {Outcome::short_kept_earlier, {}, rendered.missing_bytes};
    }
    return {committed.failed_step == PendingOutput::CommitStep::write ? Outcome::cannot_write
                                                                      : Outcome::cannot_replace,
            committed.error};
  }
  if (rendered.missing_bytes > 0) {
    return {Outcome::short_written, {}, rendered.missing_bytes};
  }
  return {};
}

}  // namespace kelbo::cli
