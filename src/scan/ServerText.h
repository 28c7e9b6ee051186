#pragma once

#include <QByteArrayView>
#include <QString>

namespace gamescan {

// A text field of a server's reply (name, game mode, level) as it is shown: 8-bit text of
// the game's Windows code page. On Windows it is read in the system's ANSI code page
// (ServerText_win.cpp), elsewhere by ServerText.cpp.
QString decodeServerText(QByteArrayView bytes);

} // namespace gamescan
