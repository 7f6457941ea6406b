// The find bar of a conversation tab: one line high, a line to type in,
// where the current match is ("3 of 17"), Enter / Shift+Enter for the next /
// previous match, Esc to close.
#pragma once

#include <QWidget>

class ChatView;
class QLabel;
class QLineEdit;

class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(ChatView* view, QWidget* parent = nullptr);

    /// Shows the bar with its text selected and the keyboard in it; the
    /// text already there is searched for again.
    void open();
    /// Hides the bar, the highlights and the match's selection.
    void close();

    QLineEdit* edit() const { return line; }
    /// "3 of 17", "No matches", or empty while nothing is typed.
    QString position() const;

signals:
    /// The bar was closed (Esc or its button): the keyboard goes back to
    /// where the user types.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search();
    void step(bool backwards);
    void showPosition();

    ChatView* view;
    QLineEdit* line;
    QLabel* where;
};
