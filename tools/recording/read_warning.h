// Where a reader's warnings go: what it says about a recording it reads only
// in part (a file its writer never finished, read up to the cut). Nothing
// here prints by itself; a program that reads recordings sets the sink once
// at its start (kiv and kiv-sim print each warning as a line on stderr), and
// without a sink the text is only kept by the reader (Reader::truncation()).
#pragma once

#include <string>

namespace kiv::recording {

using WarningSink = void (*)(const std::string& text);

// Null: warnings are dropped. Safe to call from any thread.
void set_warning_sink(WarningSink sink);
// Hands `text` to the sink, if one is set.
void warn(const std::string& text);

}  // namespace kiv::recording
