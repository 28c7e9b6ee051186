#pragma once

#include "scan/ScanEngine.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace gamescan {

// A command line that cannot be run: the message says what is wrong with it.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

struct QueryOptions
{
    bool help = false;
    bool version = false;
    // The hosts to query, in order, each with its port (19400 unless HOST:PORT names one):
    // blank and repeated entries already dropped. May be empty with lan.
    QList<ScanTarget> hosts;
    bool lan = false; // each scan also searches the local network
    int timeoutMs = 1000;
    int retries = 0;
    bool json = false;
    bool stats = false;
    bool showSilent = false; // a line for every host that did not answer
    int watchIntervalMs = 0; // 0: scan once
    int watchCount = 0;      // scans in watch mode; 0: until stopped
    int receiveBuffer = 0;   // SO_RCVBUF to ask for; 0: the UDP client's own request
    bool timestamps = false; // each output line starts with the time it was written
    bool players = false;    // watch mode: report player count changes
    bool metrics = false;    // watch mode: serve the latest scan at /metrics
    QHostAddress metricsAddress;
    quint16 metricsPort = 0; // 0: any free port
};

// Reads "-" (standard input) for -f; throws UsageError when it cannot.
using ReadStandardInput = std::function<QByteArray()>;

// Parses the arguments (without the program name) and reads the host files: regular
// files of at most kMaxInputSize bytes, or /dev/null as an empty one. Throws UsageError
// for an unknown option, a bad number or port, a file that cannot be read, or, without
// --lan, no host to query once blank and repeated entries are dropped.
QueryOptions parseQueryArguments(const QStringList &arguments, const ReadStandardInput &readStdin);

QString queryHelpText();

} // namespace gamescan
