// The rendering of conversation lines: templates from the data folder or the
// bundle, the style sheet, and appending to the tab's text view.
#pragma once

#include "linestyle.h"

#include <QString>

#include <functional>

class QTextBrowser;

/// The text of a template or style sheet: the file in folder when it exists
/// there, else the bundle's copy under ":/base/"; empty when neither opens.
QString loadTextResource(const QString& name, const QString& folder);

/// One rendered line: the template with its four markers filled in.
/// The origin is escaped here; html is the message already turned into HTML.
QString renderLine(QString line, const QString& origin, const QString& html, LineColor color, const QString& time);

/**
 * Appends rendered lines to a text view, keeping the user's selection and
 * following the end. The view belongs to the tab; the data folder is asked
 * for only when the first line is rendered.
 */
class ChatLog
{
public:
    using FolderSource = std::function<QString()>;

    ChatLog(QTextBrowser* view, FolderSource dataFolder);

    /// A line with a speaker uses chat.tpl, one without (origin empty) notice.tpl.
    void append(const QString& origin, const QString& message, LineColor color);

private:
    QString folder() const;

    QTextBrowser* view;
    FolderSource dataFolder;
};
