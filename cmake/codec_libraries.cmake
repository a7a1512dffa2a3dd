# The codec libraries of the Ogg Vorbis and Opus output (libogg, libvorbis,
# opus, libopusenc): static libraries that tools/codec_libraries.sh builds
# from Debian's source packages, the same way for every target, into its
# cache. Configuring a build runs the script for the build's target once;
# later builds for that target find the libraries in place.
#
# Gives kelbo_codecs, an interface target with the headers and archives.

# The target the libraries are built for, by the build's system.
if(EMSCRIPTEN)
  set(kelbo_codec_target_default web)
elseif(WIN32)
  set(kelbo_codec_target_default mingw)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(kelbo_codec_target_default aarch64)
else()
  set(kelbo_codec_target_default native)
endif()
set(KELBO_CODEC_TARGET ${kelbo_codec_target_default} CACHE STRING
    "The codec libraries' target in tools/codec_libraries.sh (native, mingw, aarch64, web)")

if(DEFINED ENV{KELBO_CODEC_CACHE} AND NOT "$ENV{KELBO_CODEC_CACHE}" STREQUAL "")
  set(kelbo_codec_cache_default "$ENV{KELBO_CODEC_CACHE}")
else()
  set(kelbo_codec_cache_default "$ENV{HOME}/.cache/kelbo2wav/codecs")
endif()
set(KELBO_CODEC_CACHE ${kelbo_codec_cache_default} CACHE PATH
    "Where tools/codec_libraries.sh keeps the codec libraries' sources and builds")

# The libraries in the cache are those of this version of the script when
# the target's .complete holds the script's SHA-256 (the script writes it
# there); otherwise, missing or left by another version, they are built
# anew. A change to the script configures the build again.
set(kelbo_codec_script ${PROJECT_SOURCE_DIR}/tools/codec_libraries.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kelbo_codec_script})
file(SHA256 ${kelbo_codec_script} kelbo_codec_fingerprint)
set(kelbo_codec_prefix ${KELBO_CODEC_CACHE}/${KELBO_CODEC_TARGET})
set(kelbo_codec_built "")
if(EXISTS ${kelbo_codec_prefix}/.complete)
  file(STRINGS ${kelbo_codec_prefix}/.complete kelbo_codec_built LIMIT_COUNT 1)
endif()
if(NOT kelbo_codec_built STREQUAL kelbo_codec_fingerprint)
  message(STATUS "Building the codec libraries for ${KELBO_CODEC_TARGET} into ${kelbo_codec_prefix}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env KELBO_CODEC_CACHE=${KELBO_CODEC_CACHE}
            bash ${kelbo_codec_script} ${KELBO_CODEC_TARGET}
    RESULT_VARIABLE kelbo_codec_status)
  if(NOT kelbo_codec_status EQUAL 0)
    message(FATAL_ERROR "tools/codec_libraries.sh ${KELBO_CODEC_TARGET} failed")
  endif()
endif()

# In the order the linker needs them: each before the libraries it uses.
set(kelbo_codec_archives opusenc opus vorbisenc vorbis ogg)
add_library(kelbo_codecs INTERFACE)
# System headers: their own warnings are not the tool's.
target_include_directories(kelbo_codecs SYSTEM INTERFACE ${kelbo_codec_prefix}/include
                           ${kelbo_codec_prefix}/include/opus)
foreach(archive IN LISTS kelbo_codec_archives)
  target_link_libraries(kelbo_codecs INTERFACE ${kelbo_codec_prefix}/lib/lib${archive}.a)
endforeach()
# On x86-64 Linux, libopusenc over a second libopus compiled for AVX2, its
# symbols prefixed, which the Opus sink calls where the processor has AVX2
# (src/extract/formats/opus/opus_library.h).
if(EXISTS ${kelbo_codec_prefix}/lib/libopusenc_avx2.a)
  target_link_libraries(kelbo_codecs INTERFACE ${kelbo_codec_prefix}/lib/libopusenc_avx2.a)
  target_compile_definitions(kelbo_codecs INTERFACE KELBO_OPUS_AVX2)
endif()
if(NOT WIN32)
  target_link_libraries(kelbo_codecs INTERFACE m)
endif()
