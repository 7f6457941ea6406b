// Widget probing helpers for control mode.
#include "chatprobe.h"

#include "hostwindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTextBrowser>
#include <QTreeWidget>

namespace chatprobe {
namespace {

// Label as displayed: "&&" is a literal ampersand, a single "&" marks a mnemonic.
QString displayedLabel(const QString& label)
{
    QString shown;
    for (int i = 0; i < label.size(); ++i) {
        // "&&" keeps one literal '&', and "&" before a letter is dropped: "Save && &Quit" becomes
        // "Save & Quit". A lone '&' at the end is kept, since no character follows it.
        if (label.at(i) == QLatin1Char('&') && i + 1 < label.size())
            ++i;
        shown += label.at(i);
    }
    return shown;
}

bool setCheckable(QAbstractButton* button, const QString& value, QString* error)
{
    const QString v = value.trimmed().toLower();
    if (v != QLatin1String("true") && v != QLatin1String("false")) {
        *error = QStringLiteral("a check box takes true or false, not '%1'").arg(value);
        return false;
    }
    const bool wanted = v == QLatin1String("true");
    // Clicking only when the state differs fires the same signals a user's click would. The
    // setChecked() that follows still forces the wanted state when the click changed nothing, for
    // example on a disabled button or the checked button of an exclusive group.
    if (button->isChecked() != wanted)
        button->click(); // like the user: emits clicked() and toggled()
    button->setChecked(wanted);
    return true;
}

bool setCombo(QComboBox* combo, const QString& value, QString* error)
{
    // An editable combo box takes any text, whether or not it is one of its entries.
    if (combo->isEditable()) {
        combo->setEditText(value);
        return true;
    }
    // MatchFixedString compares the whole text without regard to case, so "LOW" selects an entry
    // "Low".
    const int index = combo->findText(value, Qt::MatchFixedString);
    if (index < 0) {
        *error = QStringLiteral("combo box has no entry '%1'").arg(value);
        return false;
    }
    combo->setCurrentIndex(index);
    return true;
}

} // namespace

QTabWidget* conversationTabs(ChatTabWidget* hostTabs)
{
    for (int i = 0; i < hostTabs->count(); ++i) {
        QWidget* page = hostTabs->widget(i);
        // The page is recognised by its class name as a string, so this file needs no ChatWidget
        // type. The first such page decides, and the result is null if that page has no "ircTab"
        // child.
        if (page && qstrcmp(page->metaObject()->className(), "ChatWidget") == 0)
            return page->findChild<QTabWidget*>(QStringLiteral("ircTab"));
    }
    return nullptr;
}

int findTab(QTabWidget* tabs, const QString& label)
{
    for (int i = 0; i < tabs->count(); ++i) {
        const QString text = tabs->tabText(i);
        // Both the raw text and the displayed text are compared without case, so the label
        // "status" finds a tab whose text is "&Status". The first match wins.
        if (text.compare(label, Qt::CaseInsensitive) == 0
            || displayedLabel(text).compare(label, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString tabColour(QTabWidget* tabs, int index)
{
    QColor colour = tabs->tabBar()->tabTextColor(index);
    // The colour is invalid when none was set for the tab, so the bar's WindowText colour, the one
    // actually drawn, is reported instead, as "#rrggbb".
    if (!colour.isValid())
        colour = tabs->tabBar()->palette().color(QPalette::WindowText);
    return colour.name();
}

namespace {
// A view that keeps the lines of a tab behind outside its document tells
// their text itself ("plainText()"), without building the document.
QString viewText(QWidget* view)
{
    QString text;
    // plainText() is tried first because such a view's document may lack the lines it still holds.
    // Any other kind of widget yields an empty string.
    if (view->metaObject()->indexOfMethod("plainText()") >= 0)
        QMetaObject::invokeMethod(view, "plainText", Qt::DirectConnection, Q_RETURN_ARG(QString, text));
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(view))
        text = plain->toPlainText();
    else if (auto* rich = qobject_cast<QTextEdit*>(view))
        text = rich->toPlainText();
    return text;
}
} // namespace

// The plug-in's view queues lines and puts them into its document once per
// pass of the event loop; it is told to do so now, by name, before reading.
bool tabText(QTabWidget* tabs, int index, QString* text)
{
    QWidget* page = tabs->widget(index);
    if (!page)
        return false;
    // A QPlainTextEdit named "textEdit" is preferred, then a QTextEdit. Without either, the tab
    // has no text to report.
    QWidget* view = page->findChild<QPlainTextEdit*>(QStringLiteral("textEdit"));
    if (!view)
        view = page->findChild<QTextEdit*>(QStringLiteral("textEdit"));
    if (!view)
        return false;
    // Views without flushLines() are read as they are.
    if (view->metaObject()->indexOfMethod("flushLines()") >= 0)
        QMetaObject::invokeMethod(view, "flushLines", Qt::DirectConnection);
    *text = viewText(view);
    return true;
}

int pendingLines(QTabWidget* tabs)
{
    int sum = 0;
    for (int i = 0; i < tabs->count(); ++i) {
        if (QWidget* page = tabs->widget(i)) {
            // A view without a "pendingLines" property yields an invalid variant, and its toInt()
            // adds 0.
            if (QWidget* view = page->findChild<QWidget*>(QStringLiteral("textEdit")))
                sum += view->property("pendingLines").toInt();
        }
    }
    return sum;
}

int heldLines(QTabWidget* tabs)
{
    int sum = pendingLines(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        QWidget* view = page ? page->findChild<QWidget*>(QStringLiteral("textEdit")) : nullptr;
        const QString text = view ? viewText(view) : QString();
        // Empty lines are skipped, so the count includes only lines with text, added to the queued
        // lines counted above.
        sum += text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    }
    return sum;
}

bool nickRows(QTabWidget* tabs, int index, QStringList* rows)
{
    QWidget* page = tabs->widget(index);
    // The nick list is a view of a model (a tree widget is one too): its
    // rows as shown, the first two columns (the mode sign, the nick). A tab
    // never shown may have the model ("nickList") and no view yet.
    auto* tree = page ? page->findChild<QAbstractItemView*>(QStringLiteral("userTree")) : nullptr;
    const QAbstractItemModel* model = tree ? tree->model() : nullptr;
    if (!model && page)
        model = page->findChild<QAbstractItemModel*>(QStringLiteral("nickList"));
    if (!model)
        return false;
    for (int i = 0; i < model->rowCount(); ++i) {
        QString row;
        // At most the first two columns are joined: "@" and "fuzzer" give the row "@fuzzer". A
        // one-column model gives the nick alone.
        for (int column = 0; column < qMin(2, model->columnCount()); ++column)
            row += model->index(i, column).data(Qt::DisplayRole).toString();
        *rows << row;
    }
    return true;
}

bool setDialogField(QWidget* dialog, const QString& objectName, const QString& value, QString* error)
{
    QWidget* field = dialog->findChild<QWidget*>(objectName);
    if (!field) {
        *error = QStringLiteral("the dialog has no field '%1'").arg(objectName);
        return false;
    }
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->selectAll();
        line->insert(value);  // emits textEdited() as typing would
        line->setText(value); // and holds exactly the value, whatever a validator did
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->setPlainText(value);
        return true;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->setPlainText(value);
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(field))
        return setCombo(combo, value, error);
    if (auto* spin = qobject_cast<QSpinBox*>(field)) {
        bool ok = false;
        // Surrounding spaces are ignored, so " 42 " gives 42. setValue() then clamps the number to
        // the spin box's range.
        const int number = value.trimmed().toInt(&ok);
        if (ok)
            spin->setValue(number);
        else
            *error = QStringLiteral("'%1' is not a number").arg(value);
        return ok;
    }
    // A button that is not checkable falls through to the error below.
    auto* button = qobject_cast<QAbstractButton*>(field);
    if (button && button->isCheckable())
        return setCheckable(button, value, error);
    *error = QStringLiteral("field '%1' is a %2, which cannot be set")
                 .arg(objectName, QString::fromLatin1(field->metaObject()->className()));
    return false;
}

bool dialogField(QWidget* dialog, const QString& objectName, QString* value, QString* error)
{
    QWidget* field = dialog->findChild<QWidget*>(objectName);
    if (!field) {
        *error = QStringLiteral("the dialog has no field '%1'").arg(objectName);
        return false;
    }
    if (auto* line = qobject_cast<QLineEdit*>(field))
        *value = line->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        *value = plain->toPlainText();
    else if (auto* rich = qobject_cast<QTextEdit*>(field))
        *value = rich->toPlainText();
    else if (auto* combo = qobject_cast<QComboBox*>(field))
        *value = combo->currentText();
    else if (auto* spin = qobject_cast<QSpinBox*>(field))
        *value = QString::number(spin->value());
    else if (auto* button = qobject_cast<QAbstractButton*>(field); button && button->isCheckable())
        *value = button->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    else {
        *error = QStringLiteral("field '%1' is a %2, which has no value to read")
                     .arg(objectName, QString::fromLatin1(field->metaObject()->className()));
        return false;
    }
    return true;
}

} // namespace chatprobe
