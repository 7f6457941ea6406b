// The rendering of conversation lines: templates from the data folder or the
// bundle, the style sheet, and appending to the tab's text view.
#pragma once

#include "linestyle.h"

#include <QString>

#include <functional>

class QFileInfo;
class QTextBrowser;

/// The largest data-folder file used in place of a built-in one (16 KiB).
constexpr qint64 maxDataFileSize = 16 * 1024;

/// Why a data-folder file cannot replace a built-in one, empty when it can:
/// only a regular, readable file of at most maxDataFileSize bytes is used.
QString dataFileProblem(const QFileInfo& file);

/// The text of a template or style sheet: the file in folder when it exists
/// there and is usable, else the bundle's copy under ":/base/"; empty when
/// neither opens. For a file that exists but is not usable, problem gets
/// the line that says so.
QString loadTextResource(const QString& name, const QString& folder, QString* problem = nullptr);

/// One rendered line: the template with its four markers filled in.
/// The origin is escaped here; html is the message already turned into HTML.
QString renderLine(QString line, const QString& origin, const QString& html, LineColor color, const QString& time);

/**
 * Appends rendered lines to a text view, keeping the user's selection and
 * following the end. The view belongs to the tab; the data folder is asked
 * for only when the first line is rendered. A data-folder file that cannot
 * be used is told to the problem sink (at every use; the sink decides how
 * often to show it).
 */
class ChatLog
{
public:
    using FolderSource = std::function<QString()>;
    using ProblemSink = std::function<void(const QString&)>;

    ChatLog(QTextBrowser* view, FolderSource dataFolder, ProblemSink problemSink = nullptr);

    /// A line with a speaker uses chat.tpl, one without (origin empty) notice.tpl.
    void append(const QString& origin, const QString& message, LineColor color);

private:
    QString folder() const;
    QString load(const QString& name) const;

    QTextBrowser* view;
    FolderSource dataFolder;
    ProblemSink problemSink;
};
