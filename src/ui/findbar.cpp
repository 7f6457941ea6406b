/*
 * Drives the view's find object from a one-line bar: typing searches for all matches, Enter,
 * Shift+Enter or the arrow buttons step through them, and after each the label shows "current of
 * count" from the find. Closing hides the bar, ends the find and emits closed(). An event filter
 * on the line edit catches Enter and Esc so they act on the bar instead of reaching the edit.
 */
#include "findbar.h"

#include "chatview.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

FindBar::FindBar(ChatView* view, QWidget* parent)
    : QWidget(parent)
    , view(view)
    , line(new QLineEdit(this))
    , where(new QLabel(this))
{
    // One line high: a tab's grid shares its height between the view and
    // a bar that would take more.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    line->setObjectName(QStringLiteral("findText"));
    line->setClearButtonEnabled(true);
    where->setObjectName(QStringLiteral("findPosition"));
    where->setMinimumWidth(where->fontMetrics().horizontalAdvance(QStringLiteral("00000 of 00000")));
    auto* previous = new QToolButton(this);
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(QStringLiteral("Previous match (Shift+Enter)"));
    auto* next = new QToolButton(this);
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(QStringLiteral("Next match (Enter)"));
    auto* done = new QToolButton(this);
    done->setText(QStringLiteral("✕"));
    done->setToolTip(QStringLiteral("Close (Esc)"));
    layout->addWidget(label);
    layout->addWidget(line, 1);
    layout->addWidget(where);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(done);

    connect(line, &QLineEdit::textChanged, this, &FindBar::search);
    connect(previous, &QToolButton::clicked, this, [this] { step(true); });
    connect(next, &QToolButton::clicked, this, [this] { step(false); });
    connect(done, &QToolButton::clicked, this, &FindBar::close);
    // Enter, Shift+Enter and Esc belong to the bar while it has the keyboard.
    line->installEventFilter(this);
    // The bar starts hidden; only open() shows it.
    hide();
}

void FindBar::open()
{
    show();
    line->setFocus(Qt::ShortcutFocusReason);
    line->selectAll();
    // close() ended the find, so the text left in the line is searched for again, and with it
    // selected, typing replaces it.
    search();
}

void FindBar::close()
{
    hide();
    view->find().end();
    where->clear();
    emit closed();
}

QString FindBar::position() const
{
    return where->text();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == line && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift held steps backwards. Returning true keeps the key from the line edit.
            step(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    // Every other event, and every other key, goes on as usual.
    return QWidget::eventFilter(watched, event);
}

void FindBar::search()
{
    view->find().all(line->text());
    showPosition();
}

void FindBar::step(bool backwards)
{
    view->find().step(backwards);
    showPosition();
}

void FindBar::showPosition()
{
    // Nothing typed shows an empty label rather than "No matches", whatever count() reports.
    if (line->text().isEmpty())
        where->clear();
    else if (view->find().count() == 0)
        where->setText(QStringLiteral("No matches"));
    else
        where->setText(QStringLiteral("%1 of %2").arg(view->find().current()).arg(view->find().count()));
}
