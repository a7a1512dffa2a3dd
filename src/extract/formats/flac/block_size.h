// The block size of a track's stream, chosen from a trial: stretches of the
// track's music are encoded (without writing) in blocks of each size of
// k_block_sizes, and the size whose frames take the fewest bits wins. Music
// whose notes change quickly does better with shorter blocks (a predictor
// and Rice parameters that follow it), steady music with longer ones (less
// spent on the predictors); the stream still has one block size.
#pragma once

#include "extract/formats/flac/frame.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"

namespace kelbo::flac {

// Trial stretches hold this many frames: a whole number of blocks of every
// size of k_block_sizes.
inline constexpr int k_trial_frames = 36'864;
static_assert(k_trial_frames % 2048 == 0 && k_trial_frames % 3072 == 0 &&
              k_trial_frames % 4096 == 0 && k_trial_frames % 4608 == 0);

// The block size for `plan`'s stream: `settings.block_frames` where set,
// otherwise the trial's choice over `settings.trial_stretches` stretches
// spread evenly over the plan's music (the intro and the first loop pass),
// read from `archive` (missing bytes as silence) and encoded with
// `encoder`. A track too short for a stretch, or an archive that fails to
// read, gets k_default_block_frames.
int choose_block_frames(const TrackPlan& plan, ArchiveSource& archive,
                        const EncoderSettings& settings, FrameEncoder& encoder);

}  // namespace kelbo::flac
