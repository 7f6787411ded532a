// Which sink is the audio server's default, for the watch of OpenAL Soft's
// own device (audio/openal/default_output.h): PulseAudio's answer, or
// PipeWire's through pipewire-pulse.
#pragma once

#include <chrono>

#include "audio/openal/default_output.h"

namespace kosound {

// The audio server's default sink, asked on one connection that the
// function keeps (and makes again when it breaks); none where the PulseAudio
// library (libpulse.so.0) is not there. Every call waits at most the time
// given for the server.
DefaultOutputWatch::DefaultName pulseDefaultSink(std::chrono::milliseconds patience);

// How long the server may take to answer.
constexpr std::chrono::milliseconds kDefaultSinkPatience{2000};

// The question each opening of OpenAL Soft's own device asks on a
// connection of its own, patience as above. [any thread]; the question
// itself is asked on the watch's thread alone.
DefaultOutputQuestion pulseDefaultSinkQuestion(std::chrono::milliseconds patience = kDefaultSinkPatience);

}  // namespace kosound
