#pragma once

namespace platform::linux_backend {

// True when this machine has a sound system to play a session's sound on: a PulseAudio (or
// PipeWire) server, or an ALSA sound card.
bool local_sound_available();

}  // namespace platform::linux_backend
