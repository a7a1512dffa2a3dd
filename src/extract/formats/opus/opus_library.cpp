/*
 * Binds two tables of libopusenc entry points, one to the plain symbols and one to the prefixed
 * ones, and picks between them at run time. Both tables are constants with static storage, so what
 * the accessors hand out stays valid for the whole run and can be shared by threads. Objects made
 * through one table must be used and destroyed through the same one, as each belongs to its own
 * build.
 */
#include "extract/formats/opus/opus_library.h"

#ifdef KELBO_OPUS_AVX2
// libopusenc_avx2.a: libopusenc over the AVX2 libopus, every symbol
// prefixed; its functions have libopusenc's own types.
extern "C" {
// decltype of a function's name is its function type, so each line declares a function whose
// signature follows opusenc.h.
decltype(ope_comments_create) kelbo_avx2_ope_comments_create;
decltype(ope_comments_add_string) kelbo_avx2_ope_comments_add_string;
decltype(ope_comments_destroy) kelbo_avx2_ope_comments_destroy;
decltype(ope_encoder_create_callbacks) kelbo_avx2_ope_encoder_create_callbacks;
decltype(ope_encoder_ctl) kelbo_avx2_ope_encoder_ctl;
decltype(ope_encoder_write_float) kelbo_avx2_ope_encoder_write_float;
decltype(ope_encoder_drain) kelbo_avx2_ope_encoder_drain;
decltype(ope_encoder_destroy) kelbo_avx2_ope_encoder_destroy;
}
#endif

namespace kelbo {
namespace {

constexpr OpusEncoderCalls k_portable = {
    .comments_create = ope_comments_create,
    .comments_add_string = ope_comments_add_string,
    .comments_destroy = ope_comments_destroy,
    .create_callbacks = ope_encoder_create_callbacks,
    .ctl = ope_encoder_ctl,
    .write_float = ope_encoder_write_float,
    .drain = ope_encoder_drain,
    .destroy = ope_encoder_destroy,
};

#ifdef KELBO_OPUS_AVX2
constexpr OpusEncoderCalls k_avx2 = {
    .comments_create = kelbo_avx2_ope_comments_create,
    .comments_add_string = kelbo_avx2_ope_comments_add_string,
    .comments_destroy = kelbo_avx2_ope_comments_destroy,
    .create_callbacks = kelbo_avx2_ope_encoder_create_callbacks,
    .ctl = kelbo_avx2_ope_encoder_ctl,
    .write_float = kelbo_avx2_ope_encoder_write_float,
    .drain = kelbo_avx2_ope_encoder_drain,
    .destroy = kelbo_avx2_ope_encoder_destroy,
};
#endif

}  // namespace

const OpusEncoderCalls& portable_opus_encoder_calls() { return k_portable; }

const OpusEncoderCalls* avx2_opus_encoder_calls() {
#ifdef KELBO_OPUS_AVX2
  // Initialised once, on the first call, even when several threads arrive together; later calls
  // reuse the answer.
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available ? &k_avx2 : nullptr;
#else
  return nullptr;
#endif
}

const OpusEncoderCalls& opus_encoder_calls() {
  const OpusEncoderCalls* avx2 = avx2_opus_encoder_calls();
  // The choice cannot change during a run.
  return avx2 != nullptr ? *avx2 : k_portable;
}

}  // namespace kelbo
