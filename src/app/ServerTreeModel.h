#pragma once

#include "scan/StatusProtocol.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// The servers of "Active Games": a node per server ("address: name") with three children
// (game mode, level, players). Each server is one compact record whose lines are made when
// the view asks for them: a hundred thousand servers as four QTreeWidgetItems each took more
// memory than everything else in the window, and the view's layout after each insertion
// asked every one of them for its flags.
class ServerTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;

    // Adds the replies' servers at the end, in one insertion.
    void appendReplies(const QList<gamescan::StatusReply> &replies);
    // The server of a row shows the reply's texts and players instead.
    void replaceServer(int row, const gamescan::StatusReply &reply);
    void clear();
    int serverCount() const { return int(m_servers.size()); }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Server
    {
        QString address;
        QByteArray fields; // name, mode and level, each ended by a NUL (none holds one)
        quint8 players = 0;
        quint8 maxPlayers = 0;
    };
    static QString line(const Server &server, int line);

    std::vector<Server> m_servers;
};
