// Read and drive the plug-in's widgets from the outside, the way a person
// looking at the window would: conversation tabs, their text and nick lists,
// and fields of modal dialogs.
#pragma once

#include <QString>
#include <QStringList>

class ChatTabWidget;
class QTabWidget;
class QWidget;

namespace chatprobe {

// The IRC page's conversation tab widget ("ircTab" inside the "ChatWidget"
// page of the host's tab widget), or nullptr.
QTabWidget* conversationTabs(ChatTabWidget* hostTabs);

// Index of the tab whose label matches (case-insensitive), or -1.
int findTab(QTabWidget* tabs, const QString& label);

// "#rrggbb" of the tab's label colour as shown.
QString tabColour(QTabWidget* tabs, int index);

// Plain text of the tab page's "textEdit" view (the lines it holds back
// included); false if there is none.
bool tabText(QTabWidget* tabs, int index, QString* text);

// Lines the views of all conversation tabs hold queued, not yet in their
// documents (their "pendingLines" property; 0 for views without it).
int pendingLines(QTabWidget* tabs);

// Lines the conversation views hold, shown or queued, without making them
// show what they queued.
int heldLines(QTabWidget* tabs);

// Nick list rows ("userTree"): flags followed by nick; false if there is none.
bool nickRows(QTabWidget* tabs, int index, QStringList* rows);

// Sets a named field of a dialog: line edit, text edit, combo box, spin box
// or check box ("true"/"false").
/// The value a dialog field shows: its text, or "true"/"false" for a check box.
bool dialogField(QWidget* dialog, const QString& objectName, QString* value, QString* error);
bool setDialogField(QWidget* dialog, const QString& objectName, const QString& value, QString* error);

} // namespace chatprobe
