#include "tabwidget.h"

#include "clock.h"
#include "safetext.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionTab>
#include <QTextDocument>

#include <utility>

TabWidget::TabWidget(QWidget* parent)
    : QTabWidget(parent)
    , clock(Clock::system())
{
    setObjectName(QStringLiteral("HookedTab"));
    auto* bar = new IRCTabBar(this);
    setTabBar(bar);
    connect(bar, &QTabBar::currentChanged, this, &TabWidget::on_currentChanged);
    barRelease = new QTimer(this);
    barRelease->setSingleShot(true);
    connect(barRelease, &QTimer::timeout, this, &TabWidget::releaseBarLayout);
}

// The pages are deleted after this object's members, by QWidget's destructor:
// their going must not reach extras then.
TabWidget::~TabWidget()
{
    for (const TabExtras& each : std::as_const(extras))
        disconnect(each.pageGone);
}

int TabWidget::insertClosableTab(int index, QWidget* page, const QString& name, bool closable)
{
    const int placed = insertTab(index, page, SafeText::label(name));
    setTabName(placed, name);
    if (closable && barHeld)
        buttonsDue.append(page);
    else if (closable)
        tabBar()->setTabButton(placed, QTabBar::RightSide, new TabCloseButton(tabBar()));
    return placed;
}

void TabWidget::setClock(Clock* source)
{
    clock = source ? source : Clock::system();
}

// A hidden bar only marks its layout as due (a visible one lays out every
// tab at once); QTabWidget then places the pages as if there were no bar,
// and is told to place them again on release. A bar with the keyboard is
// not hidden (nor one whose close button has it): that would move the
// keyboard elsewhere.
void TabWidget::holdBarLayout()
{
    QTabBar* bar = tabBar();
    const QWidget* focused = QApplication::focusWidget();
    if (barHeld || !bar->isVisible() || (focused && (focused == bar || bar->isAncestorOf(focused))))
        return;
    barHeld = true;
    heldAt = clock->elapsed();
    bar->hide();
    if (auto* ircBar = qobject_cast<IRCTabBar*>(bar))
        ircBar->holdSizes();
    barRelease->start(barHoldMs);
}

// While painting is off above us, the bar may stay out of sight: whoever
// switches painting on releases it (or the late release comes round).
void TabWidget::releaseBarLayout()
{
    if (!barHeld)
        return;
    if (!updatesEnabled() || (releaseWait && clock->elapsed() - heldAt < barHoldMaxMs && releaseWait())) {
        barRelease->start(barRecheckMs);
        return;
    }
    barRelease->stop();
    barHeld = false;
    // Each button lays the bar out once more and places every button again,
    // which elides the label of each tab with a button: with sizes held and
    // the new labels blank for that moment, that costs next to nothing. The
    // bar measures its tabs when it is shown.
    QTabBar* bar = tabBar();
    QVector<int> due;
    due.reserve(buttonsDue.size());
    for (const QPointer<QWidget>& page : std::as_const(buttonsDue)) {
        const int index = page ? indexOf(page) : -1;
        if (index >= 0 && !bar->tabButton(index, QTabBar::RightSide))
            due.append(index);
    }
    buttonsDue.clear();
    for (int index : std::as_const(due))
        bar->setTabText(index, QString());
    for (int index : std::as_const(due))
        bar->setTabButton(index, QTabBar::RightSide, new TabCloseButton(bar));
    for (int index : std::as_const(due))
        bar->setTabText(index, SafeText::label(tabName(index)));
    if (auto* ircBar = qobject_cast<IRCTabBar*>(bar))
        ircBar->releaseSizes();
    bar->show();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &relayout);
}

void TabWidget::setTabName(int index, const QString& name)
{
    if (index < 0 || index >= count())
        return;
    tabBar()->setTabData(index, name);
    // Every new text lays the whole tab bar out again.
    const QString label = SafeText::label(name);
    if (tabText(index) != label)
        setTabText(index, label);
    updateToolTip(index);
    emit tabNamed(widget(index));
}

// The tool tip is rich text made from plain text: a tool tip takes a text
// that looks like HTML ("#a<b>c") for HTML.
void TabWidget::updateToolTip(int index)
{
    const QString name = SafeText::standalone(tabName(index));
    QString tip = name;
    const TabExtras found = extras.value(widget(index));
    if (found.presence == TabPresence::Online)
        tip += QLatin1Char('\n') + name + QStringLiteral(" is online");
    else if (found.presence == TabPresence::Offline)
        tip += QLatin1Char('\n') + name + QStringLiteral(" is offline");
    if (!found.note.isEmpty())
        tip += QLatin1Char('\n') + found.note;
    setTabToolTip(index, Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap));
}

TabWidget::TabExtras& TabWidget::extrasOf(QWidget* page)
{
    auto found = extras.find(page);
    if (found == extras.end()) {
        found = extras.insert(page, TabExtras());
        found->pageGone = connect(page, &QObject::destroyed, this, [this, page] { extras.remove(page); });
    }
    return *found;
}

void TabWidget::setTabNote(int index, const QString& note)
{
    QWidget* page = widget(index);
    if (!page || extras.value(page).note == note)
        return;
    extrasOf(page).note = note;
    updateToolTip(index);
}

namespace {

// The marks of TabPresence: filled green as the network bar's connected
// dot, a grey ring, a pale ring; as wide as that dot.
QIcon paintPresenceMark(TabPresence presence)
{
    QPixmap mark(10, 10);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    if (presence == TabPresence::Online) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 160, 64));
        painter.drawEllipse(QRectF(1, 1, 8, 8));
    } else {
        painter.setPen(QPen(presence == TabPresence::Offline ? QColor(128, 128, 128) : QColor(200, 200, 200), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(1.75, 1.75, 6.5, 6.5));
    }
    painter.end();
    return QIcon(mark);
}

} // namespace

// Only a change sets the icon: each lays the bar out again.
void TabWidget::setTabPresence(QWidget* page, TabPresence presence)
{
    const int index = page ? indexOf(page) : -1;
    if (index < 0 || extras.value(page).presence == presence)
        return;
    extrasOf(page).presence = presence;
    QIcon mark;
    if (presence != TabPresence::None) {
        QIcon& painted = presenceMarks[int(presence) - 1];
        if (painted.isNull())
            painted = paintPresenceMark(presence);
        mark = painted;
    }
    setTabIcon(index, mark);
    updateToolTip(index);
}

QString TabWidget::tabName(int index) const
{
    const QVariant name = tabBar()->tabData(index);
    return name.isValid() ? name.toString() : tabText(index);
}

int TabWidget::indexOfTab(const QString& label) const
{
    for (int i = 0; i < count(); ++i) {
        if (tabName(i).compare(label, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TabWidget::isCurrentTab(const QString& label) const
{
    return indexOfTab(label) == tabBar()->currentIndex();
}

void TabWidget::setTabColor(const QString& label, const QColor& color)
{
    const int index = indexOfTab(label);
    if (index >= 0)
        tabBar()->setTabTextColor(index, color);
}

void TabWidget::setTabColor(QWidget* page, const QColor& color)
{
    const int index = page ? indexOf(page) : -1;
    if (index >= 0)
        tabBar()->setTabTextColor(index, color);
}

void TabWidget::emitCloseTab(int index)
{
    emit closeTab(index);
}

void TabWidget::on_currentChanged(int index)
{
    tabBar()->setTabTextColor(index, QColor(0, 0, 0, 255));
}

IRCTabBar::IRCTabBar(QWidget* parent)
    : QTabBar(parent)
    , owner(qobject_cast<TabWidget*>(parent))
{
    setDrawBase(false);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void IRCTabBar::requestClose(int index)
{
    if (owner)
        owner->emitCloseTab(index);
}

void IRCTabBar::holdSizes()
{
    sizesHeld = true;
}

// Sizes told while held are wrong: the measured text sizes are forgotten and
// the bar is laid out again (once it is shown, when it is hidden), as after a
// change of font. The font itself did not change, so the cuts stay.
void IRCTabBar::releaseSizes()
{
    if (!sizesHeld)
        return;
    sizesHeld = false;
    QEvent relayout(QEvent::FontChange);
    QTabBar::changeEvent(&relayout);
}

QSize IRCTabBar::tabSizeHint(int index) const
{
    return sizesHeld ? QSize(1, 1) : QTabBar::tabSizeHint(index);
}

QString IRCTabBar::shownLabel(int index) const
{
    QStyleOptionTab option;
    initStyleOption(&option, index);
    return option.text;
}

// The bar's own least width of a tab is that of its label cut to three dots
// and two characters ("...us"), so tabs shrink to that before the bar
// scrolls. Here a tab is as wide as its whole label less what is cut off
// beyond minLabelChars (the ellipsis measured both ways the font may draw it).
QSize IRCTabBar::minimumTabSizeHint(int index) const
{
    QSize size = tabSizeHint(index); // the whole label
    if (sizesHeld)
        return size;
    const QString text = tabText(index);
    if (elideMode() == Qt::ElideNone || text.size() <= minLabelChars)
        return size;
    if (cutsMode != elideMode()) {
        labelCuts.clear();
        cutsMode = elideMode();
    }
    auto known = labelCuts.constFind(text);
    if (known == labelCuts.constEnd()) {
        const auto kept = [&](const QString& ellipsis) {
            switch (elideMode()) {
            case Qt::ElideLeft: return ellipsis + text.right(minLabelChars);
            case Qt::ElideRight: return text.left(minLabelChars) + ellipsis;
            default: return text.left(minLabelChars / 2) + ellipsis + text.right(minLabelChars - minLabelChars / 2);
            }
        };
        const QFontMetrics metrics = fontMetrics();
        const auto width
            = [&metrics](const QString& shown) { return metrics.size(Qt::TextShowMnemonic, shown).width(); };
        known = labelCuts.insert(
            text, width(text) - qMax(width(kept(QString(QChar(0x2026)))), width(kept(QStringLiteral("...")))));
    }
    const int cut = *known;
    if (cut <= 0)
        return size;
    if (shape() == RoundedWest || shape() == RoundedEast || shape() == TriangularWest || shape() == TriangularEast)
        size.rheight() -= cut;
    else
        size.rwidth() -= cut;
    return size;
}

// The widths kept are those of the bar's font.
void IRCTabBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        labelCuts.clear();
    QTabBar::changeEvent(event);
}

// The style engine reads this text byte for byte.
const char* const TabCloseButton::styleSheetText
    = "QPushButton {\n"
      "   width: 18px;\n"
      "   height: 18px;\n"
      "}\n"
      "\n"
      "QPushButton,\n"
      "QPushButton:disabled { \n"
      "   color: white; border:none;\n"
      "   background: url(:/base/close1.png) no-repeat center;\n"
      "}\n"
      "\n"
      "QPushButton:pressed,\n"
      "QPushButton:focus { \n"
      "   color: green; border:none; \n"
      "   background: url(:/base/close3.png) no-repeat center;\n"
      "}\n"
      "\n"
      "QPushButton:hover { \n"
      "   color: red;  border:none; \n"
      "   background: url(:/base/close2.png) no-repeat center;\n"
      "}\n"
      "\n";

TabCloseButton::TabCloseButton(QWidget* parent)
    : QPushButton(parent)
    , tabBar(qobject_cast<QTabBar*>(parent))
{
    setStyleSheet(QString::fromLatin1(styleSheetText));
    setFlat(false);
    setFixedWidth(18);
    setFixedHeight(18);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, &TabCloseButton::on_clicked);
}

void TabCloseButton::on_clicked()
{
    if (!tabBar)
        return;
    for (int i = 0; i < tabBar->count(); ++i) {
        if (tabBar->tabButton(i, QTabBar::RightSide) == this) {
            if (auto* bar = qobject_cast<IRCTabBar*>(tabBar))
                bar->requestClose(i);
            return; // the indexes may have moved meanwhile
        }
    }
}
