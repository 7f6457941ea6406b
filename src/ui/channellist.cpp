#include "channellist.h"

#include "ircformat.h"
#include "safetext.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The channel's name as the server sent it, kept apart from the shown form.
constexpr int nameRole = Qt::UserRole;
} // namespace

ChannelList::ChannelList(QWidget* parent)
    : QWidget(parent)
    , status(new QLabel(this))
    , rows(new QTreeWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(status);
    layout->addWidget(rows);
    rows->setColumnCount(3);
    rows->setHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Users"), QStringLiteral("Topic")});
    rows->setRootIsDecorated(false);
    rows->setUniformRowHeights(true); // lays out thousands of rows without measuring each
    rows->setSortingEnabled(true);
    rows->sortByColumn(UsersColumn, Qt::DescendingOrder);
    rows->header()->setStretchLastSection(true);
    rows->setColumnWidth(NameColumn, 180);
    rows->setColumnWidth(UsersColumn, 60);
    connect(rows, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { onActivated(item); });
    updateStatus(false);
}

void ChannelList::start(const QString& mask)
{
    // Rows come in the server's order while the list runs, and are sorted
    // once at its end: sorting after every row of thousands would not do.
    rows->setSortingEnabled(false);
    rows->clear();
    asked = mask;
    seen = 0;
    updateStatus(true);
}

void ChannelList::addChannel(const QString& name, int users, const QString& topic)
{
    ++seen;
    if (rows->topLevelItemCount() >= maxRows)
        return;
    auto* item = new QTreeWidgetItem;
    item->setText(NameColumn, SafeText::standalone(name));
    item->setData(NameColumn, nameRole, name);
    item->setData(UsersColumn, Qt::DisplayRole, users); // a number: sorted as one
    item->setText(TopicColumn, SafeText::standalone(IrcFormat::toPlainText(topic)));
    rows->addTopLevelItem(item);
    if (seen % 100 == 1)
        updateStatus(true);
}

void ChannelList::finish(bool complete)
{
    rows->setSortingEnabled(true); // by the column and order the header shows
    updateStatus(false);
    if (!complete)
        status->setText(status->text() + QStringLiteral(" (the list was cut off: the connection ended)"));
}

int ChannelList::rowCount() const
{
    return rows->topLevelItemCount();
}

QString ChannelList::statusText() const
{
    return status->text();
}

void ChannelList::updateStatus(bool running)
{
    QString text = asked.isEmpty()
        ? QStringLiteral("%1 channels").arg(seen)
        : QStringLiteral("%1 channels matching %2").arg(seen).arg(SafeText::standalone(asked));
    if (seen > rowCount())
        text += QStringLiteral(", the first %1 shown").arg(rowCount());
    if (running)
        text += QStringLiteral(", more coming...");
    status->setText(text);
}

void ChannelList::onActivated(QTreeWidgetItem* item)
{
    if (item)
        emit joinRequested(item->data(NameColumn, nameRole).toString());
}
