/*
 * Serves the run's servers to a tree view as a two-level model built on the fly. Each server is
 * one record in a vector, and top-level rows are vector positions. Each server row has three child
 * rows whose internal id carries the parent's row plus one. Display text is composed from the
 * record only when data() asks for it. appendReplies, replaceServer and clear wrap their changes
 * in Qt's insert, change and reset notifications, so views stay in step.
 */
#include "app/ServerTreeModel.h"

#include "scan/ServerText.h"

namespace {

constexpr int kChildren = 3;

// Children carry their server's row + 1 as internal id; nodes carry 0.
constexpr quintptr kNode = 0;

QString serverText(QByteArrayView bytes)
{
    return gamescan::decodeServerText(bytes);
}

} // namespace

void ServerTreeModel::appendReplies(const QList<gamescan::StatusReply> &replies)
{
    if (replies.isEmpty())
        return;
    const int first = serverCount();
    beginInsertRows(QModelIndex(), first, first + int(replies.size()) - 1);
    for (const gamescan::StatusReply &reply : replies) {
        // Name, mode and level are packed NUL-terminated into one byte array, so the three texts
        // take a single allocation per server.
        m_servers.push_back({reply.peerAddress,
                             reply.serverName + '\0' + reply.gameMode + '\0' + reply.level + '\0',
                             reply.players, reply.maxPlayers});
    }
    endInsertRows();
}

void ServerTreeModel::replaceServer(int row, const gamescan::StatusReply &reply)
{
    if (row < 0 || row >= serverCount())
        return;
    m_servers[size_t(row)] = {reply.peerAddress,
                              reply.serverName + '\0' + reply.gameMode + '\0' + reply.level + '\0',
                              reply.players, reply.maxPlayers};
    const QModelIndex node = index(row, 0);
    Q_EMIT dataChanged(node, node, {Qt::DisplayRole});
    // The node's three children show the same record, so they are repainted too.
    Q_EMIT dataChanged(index(0, 0, node), index(kChildren - 1, 0, node), {Qt::DisplayRole});
}

void ServerTreeModel::clear()
{
    if (m_servers.empty())
        return;
    beginResetModel();
    m_servers = {};
    endResetModel();
}

QModelIndex ServerTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < serverCount() ? createIndex(row, 0, kNode) : QModelIndex();
    if (parent.internalId() != kNode || row >= kChildren)
        return {};
    // For example, child row 1 of server row 4 gets id 5; parent() subtracts one to find row 4
    // again.
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex ServerTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kNode)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kNode);
}

int ServerTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return serverCount();
    // Children have no children of their own.
    return parent.internalId() == kNode && parent.column() == 0 ? kChildren : 0;
}

int ServerTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ServerTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    if (index.internalId() == kNode)
        return line(m_servers.at(size_t(index.row())), 0);
    return line(m_servers.at(size_t(index.internalId() - 1)), index.row() + 1);
}

Qt::ItemFlags ServerTreeModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QString ServerTreeModel::line(const Server &server, int line)
{
    auto field = [&](int n) {
        qsizetype start = 0;
        for (int i = 0; i < n; ++i)
            start = server.fields.indexOf('\0', start) + 1;
        // field(2) skips two NULs: for "A\0B\0C\0" start goes 0, 2, 4, and the slice is "C".
        return QByteArrayView(server.fields).sliced(start, server.fields.indexOf('\0', start) - start);
    };
    switch (line) {
    case 0:
        return server.address + QStringLiteral(": ") + serverText(field(0));
    case 1:
        return QStringLiteral("Gamemode: ") + serverText(field(1));
    case 2:
        return QStringLiteral("Level: ") + serverText(field(2));
    // The last child shows the counts, such as "Players: 3/16".
    default:
        return QStringLiteral("Players: %1/%2").arg(server.players).arg(server.maxPlayers);
    }
}
