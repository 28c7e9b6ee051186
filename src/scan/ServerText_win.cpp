#include "scan/ServerText.h"

#include <windows.h>

namespace gamescan {

QString decodeServerText(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    // Replies are at most 166 bytes: no length here overflows an int.
    const int size = int(bytes.size());
    QString text(size, Qt::Uninitialized);
    const int length =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t *>(text.data()), size);
    text.resize(qMax(length, 0));
    return text;
}

} // namespace gamescan
