// The IRC page's own tab widget: close buttons, a close request signal,
// label colours by page (and, for callers that only know a label, by label).
#pragma once

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVector>

#include <functional>

class Clock;

/// What a private conversation's tab shows of its partner, watched with
/// /notify: nothing (not watched), unknown, online or offline.
enum class TabPresence { None, Unknown, Online, Offline };

class TabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit TabWidget(QWidget* parent = nullptr);
    ~TabWidget() override;

    /// How often a held bar looks again whether painting is back on, in
    /// milliseconds, when nobody released it.
    static constexpr int barRecheckMs = 10;
    /// A held bar is laid out when the page is painted again, or at the
    /// latest this many milliseconds after it was held: the tabs a burst
    /// opens over several reads are laid out once.
    static constexpr int barHoldMs = 40;
    /// The longest a held bar stays out of sight while the lines of the
    /// burst that opened its tabs are still coming (see setReleaseWait()).
    static constexpr int barHoldMaxMs = 400;

    /// Inserts page under name at index (-1 appends); a closable tab gets a
    /// close button on its right. Returns the index the tab was placed at.
    int insertClosableTab(int index, QWidget* page, const QString& name, bool closable);
    /// Names the tab at index: its label and tool tip show the name in a
    /// form that can neither reorder nor hide text (SafeText::label), and
    /// tabName() gives the name itself back. The server chooses names.
    void setTabName(int index, const QString& name);
    /// The name the tab at index was given; tabText() is what its label shows.
    QString tabName(int index) const;
    /// The partner's presence on the tab of page: a small mark before the
    /// label (a green dot online, a grey ring offline, a pale ring unknown;
    /// none when not watched), which leaves the label's colours (news,
    /// mentions) alone, and a line of the tool tip ("bob is online").
    void setTabPresence(QWidget* page, TabPresence presence);
    TabPresence tabPresence(QWidget* page) const { return extras.value(page).presence; }
    /// A last line of the tab's tool tip ("Notifications: nothing"); empty: none.
    void setTabNote(int index, const QString& note);
    /// The first tab whose name equals label without regard to case, or -1.
    int indexOfTab(const QString& label) const;
    bool isCurrentTab(const QString& label) const;
    void setTabColor(const QString& label, const QColor& color);
    /// Colours the label of page's tab; nothing when page is not one of the tabs.
    void setTabColor(QWidget* page, const QColor& color);
    void emitCloseTab(int index);

    /// The tab bar lays every tab out again for each tab added, and twice for
    /// its close button: while held, tabs are added without that (their
    /// sizes are not measured and their close buttons wait), and the bar
    /// puts the buttons in and is laid out once when released. The bar is out of sight while
    /// held, so release it before the event loop goes on, or, while painting
    /// is switched off above this widget (a paced burst), once it is switched
    /// on again. (To be safe, the event loop releases it too.)
    void holdBarLayout();
    void releaseBarLayout();
    bool isBarLayoutHeld() const { return barHeld; }
    /// While wait says so (the server's lines of a burst wait to be
    /// handled), a held bar stays held, up to barHoldMaxMs after it was
    /// held: a burst's tabs get their buttons and layout once, after its
    /// lines.
    void setReleaseWait(std::function<bool()> wait) { releaseWait = std::move(wait); }
    /// Times barHoldMaxMs by clock from now on (null: the system's).
    void setClock(Clock* source);

signals:
    /// The user asked to close the tab at index; the receiver decides what that means.
    void closeTab(int index);
    /// The tab of page was given a name (added, or its partner renamed).
    void tabNamed(QWidget* page);

public slots:
    void on_currentChanged(int index);

private:
    /// What a tab shows besides its name.
    struct TabExtras
    {
        TabPresence presence = TabPresence::None;
        QString note;
        QMetaObject::Connection pageGone; // forgets these when the page goes
    };
    /// The name, the presence and the note, in plain text.
    void updateToolTip(int index);
    TabExtras& extrasOf(QWidget* page);

    QHash<const QWidget*, TabExtras> extras; // pages with a presence or note (never dereferenced)
    QIcon presenceMarks[3];                  // Unknown, Online, Offline; painted when first needed
    bool barHeld = false;
    QTimer* barRelease = nullptr;          // child of this; a late release, to be safe
    Clock* clock;
    qint64 heldAt = 0; // when the bar was held, on clock
    std::function<bool()> releaseWait;
    QVector<QPointer<QWidget>> buttonsDue; // pages added while held whose tab gets a close button on release
};

/// The bar of the page's tabs. A label is elided (on the side the elide
/// mode says) but keeps at least minLabelChars of its characters, a shorter
/// one all of them; when the tabs do not fit at that width, the bar scrolls.
class IRCTabBar : public QTabBar
{
    Q_OBJECT

public:
    /// The fewest characters of its label a tab shows.
    static constexpr int minLabelChars = 10;

    explicit IRCTabBar(QWidget* parent);
    void requestClose(int index);
    /// The label of the tab at index as the bar paints it, elided to the tab's width.
    QString shownLabel(int index) const;
    /// While the bar is out of sight and tabs pour in, their sizes are not
    /// measured (each added tab lays out every tab); released, the bar
    /// measures every tab once, when it is shown.
    void holdSizes();
    void releaseSizes();

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void changeEvent(QEvent* event) override;

private:
    TabWidget* owner = nullptr;
    bool sizesHeld = false;
    mutable QHash<QString, int> labelCuts; // label -> the pixels its shortest form saves, in the bar's font
    mutable Qt::TextElideMode cutsMode = Qt::ElideNone; // the elide mode of labelCuts
};

/// The 18 x 18 close button of a tab; it finds its tab afresh on every click,
/// since indexes move when earlier tabs go away.
class TabCloseButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TabCloseButton(QWidget* parent);

    static const char* const styleSheetText;

protected slots:
    void on_clicked();

private:
    QTabBar* tabBar = nullptr;
};
