// The framework's entry point: owns a tool process from start-up to the end
// of its input. Loads the settings argument, reads the directory variables,
// reads envelopes from standard input and calls the tool's processor.
#pragma once

#include "toolkit/context.h"
#include "toolkit/value.h"

namespace toolkit {

// The first argument after the program name parsed as one JSON text; an
// empty object when it is missing or not valid JSON.
Value load_settings(int argc, char** argv);

// Runs the read loop until end of input, a read error, a line that is not
// valid UTF-8, or the first line after Ctrl-C. Never exits the process.
void run(RunConfig config, int argc, char** argv);

}  // namespace toolkit
