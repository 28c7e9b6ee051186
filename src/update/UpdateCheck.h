#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace gamescan {

class HttpClient;

// This program's own version number, compared with the one the web server publishes.
constexpr qint32 kOwnVersion = 103;
inline constexpr char kUpdatePath[] = "/update.php";
inline constexpr char kOnlineListPath[] = "/list.txt";
inline constexpr char kUpdateMessage[] = "A new version is avaible. Visit the forum for more details.";

// Of a body that is no version number, at most this many characters are quoted.
constexpr qsizetype kQuotedBodyLength = 60;

// The whole body, trailing CR and LF aside, must be an integer; throws
// Error("'<body>' is not a valid integer value"), or for a longer body
// Error("'<first 60 characters>...' (<size> bytes) is not a valid integer value").
bool isNewerVersion(const QByteArray &body);

// Fetches the version document from the web server and compares it. Exactly one
// callback runs, always later from the event loop: onResult with whether a newer version
// is published, or onFailure with the HTTP client's or the conversion's message.
void checkForUpdate(HttpClient &http, const QString &server, std::function<void(bool newer)> onResult,
                    std::function<void(const QString &error)> onFailure);

} // namespace gamescan
