#pragma once

namespace gamescan {

// Qt Multimedia reports on standard error what a user has no part in: at every start
// without a sound server "PulseAudioService: pa_context_connect() failed" (the clip then
// plays to a silent sink) and the player's passing warnings. This turns them off: Qt's
// categories qt.multimedia*, and its sound server's messages, which Qt writes in its
// default category, as the category qt.multimedia.pulseaudio. A user's QT_LOGGING_RULES
// (or QT_LOGGING_CONF) turns them on again, as Qt applies those after these rules. A clip
// that cannot be played still reaches the error box, through AlertSound::openFailed.
// Called before the application object exists.
void quietMultimedia();

} // namespace gamescan
