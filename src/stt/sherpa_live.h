// The recognisers as the recording sees them (audio/recognizer_seam.h).
#pragma once

namespace tessaran::stt {

// Installs the local and translation recognisers and the two text helpers into
// the recording's seam. Called once at start-up.
void install_live_recognizers();

}  // namespace tessaran::stt
