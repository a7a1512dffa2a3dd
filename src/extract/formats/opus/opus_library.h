// The calls into libopusenc the Opus sink makes, as a table, so that one
// program can hold two builds of libopus and choose between them when it
// runs: the one built for every processor of the target, and on x86-64
// Linux a second one compiled for AVX2 (tools/codec_libraries.sh), which
// computes the same values faster and is taken where the processor has it.
#pragma once

#include <opusenc.h>

namespace kelbo {

struct OpusEncoderCalls {
  decltype(&ope_comments_create) comments_create;
  decltype(&ope_comments_add_string) comments_add_string;
  decltype(&ope_comments_destroy) comments_destroy;
  decltype(&ope_encoder_create_callbacks) create_callbacks;
  decltype(&ope_encoder_ctl) ctl;
  decltype(&ope_encoder_write_float) write_float;
  decltype(&ope_encoder_drain) drain;
  decltype(&ope_encoder_destroy) destroy;
};

// The build the sink uses: the AVX2 one where this build has it and the
// processor runs it, otherwise the portable one.
const OpusEncoderCalls& opus_encoder_calls();

// The build for every processor of the target.
const OpusEncoderCalls& portable_opus_encoder_calls();

// The AVX2 build, or null where this build has none or the processor
// lacks AVX2.
const OpusEncoderCalls* avx2_opus_encoder_calls();

}  // namespace kelbo
