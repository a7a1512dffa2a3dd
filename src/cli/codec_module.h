// The sinks a run writes its format with: the format table's, or where the
// build keeps them in the loadable codec module (SinkHome::codec_module),
// the module's, loaded the first time a run asks for them. The module is
// looked for beside the executable (the build tree, a Windows folder), then
// in the installed layout's lib/kelbo2wav beside its bin.
#pragma once

#include <string>
#include <string_view>

#include "extract/formats.h"

namespace kelbo::cli {

// Why the codec module's sinks could not be had.
struct CodecModuleProblem {
  enum class Kind {
    none,
    not_found,      // in neither folder; `detail` names them, joined by " nor in "
    not_loadable,   // the loader's words (a library it needs is missing, ...)
    wrong_version,  // from another build; `detail` is the module's version
    lacks_format,   // built without the format; `detail` is the module's path
  };
  Kind kind = Kind::none;
  std::string detail;
};

// The codec module's file name on this system (kelbo2wav-ogg.so).
std::string_view codec_module_file();

// The sinks of `format` for this run; empty, with `problem` set, where they
// are in the codec module and it cannot be loaded. Loads the module at most
// once per process; call it before starting workers.
FormatSinks format_sinks(const FormatInfo& format, CodecModuleProblem& problem);

}  // namespace kelbo::cli
